#pragma once
// The legacy document file cipher. The file layout and the secret box are the current cipher's
// (pdf/crypt): [0] method 0, [1..25) nonce, then the Poly1305 authenticator and the XSalsa20
// ciphertext, always 41 bytes longer than the plaintext. What differs is the password wrapping:
// only "xor-b58" is known here.
//
// A key is hex text; its bytes fill a 32-byte key from the start (the rest of a longer key is
// ignored, a shorter one is completed with zero bytes, which stored files rely on). An empty key
// is refused, never taken as the all-zero key, and nothing that did not authenticate is returned.

#include <istream>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace tess::pdflegacy::crypt {

using PasswordEncryptionAlgorithm = std::string;
inline constexpr std::string_view kXORBase58 = "xor-b58";

extern const Err ErrPasswordMethodUnknown;  // "password encryption method unknown"
extern const Err& ErrMethodNotSupported;    // "file encryption method not supported"
extern const Err& ErrDecryption;            // "file decryption error"
extern const Err& ErrEmptyKey;              // "encryption key is empty"

Result<std::string> EncryptFile(std::istream& in, std::string_view keyHex, const Random& random = SecureRandom());
Result<std::string> EncryptFile(std::string_view content, std::string_view keyHex,
                                const Random& random = SecureRandom());

// With a non-empty password the key is first unwrapped with XORBase58 (the algorithm must be
// "xor-b58"); with an empty one the algorithm is not looked at.
Result<std::string> DecryptFile(std::istream& in, std::string_view keyHex, std::string_view password,
                                std::string_view algorithm);
Result<std::string> DecryptFile(std::string_view file, std::string_view keyHex, std::string_view password,
                                std::string_view algorithm);

// Key XOR the Base58-decoded password, lowercase hex as long as the decoded password; "" for a
// password that is not Base58.
Result<std::string> XORBase58(std::string_view keyHex, std::string_view password);

}  // namespace tess::pdflegacy::crypt
