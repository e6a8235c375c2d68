#pragma once
// ECIES decryption in the Ethereum format on secp256k1: the message is the sender's 65-byte
// uncompressed ephemeral public key, a 16-byte IV, the AES-128-CTR ciphertext and a 32-byte
// HMAC-SHA-256 tag over IV and ciphertext. The keys come from the NIST SP 800-56 concatenation
// KDF over SHA-256 on the raw x coordinate of the ECDH point: the first 16 bytes encrypt, the
// SHA-256 of the other 16 keys the MAC. Shared information is empty for both.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tess::claims::decryptor {

using PrivateKey = std::array<std::uint8_t, 32>;

// Fails with "ecies: message too short", "ecies: invalid public key" or "ecies: invalid
// message tag". Every intermediate secret is wiped before returning.
Result<std::string> DecryptECIES(const PrivateKey& key, std::string_view message);

}  // namespace tess::claims::decryptor
