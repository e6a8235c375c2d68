#pragma once
// How a file key is protected by a password.

#include <string>

namespace tess::pdf::crypt {

// "" (no password: the key is given in clear), "xor-b58" or "xor-argon".
using PasswordEncryptionAlgorithm = std::string;

inline constexpr const char* PasswordEncryptionNone = "";
// The password is the base58 text of a 32-byte random pad; the protected key is key XOR pad.
inline constexpr const char* PasswordEncryptionXORBase58 = "xor-b58";
// The key is XORed with an Argon2id derivation of a chosen password ("salt:encryptedKey").
inline constexpr const char* PasswordEncryptionXORArgon = "xor-argon";

}  // namespace tess::pdf::crypt
