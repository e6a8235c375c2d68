#pragma once
// The encrypted document file, the two ways of protecting a file key with a password, and the
// key material a prepared document carries. Stateless functions over byte strings (std::string
// holds bytes); every function may run on any number of threads at once.
//
// Encrypted document file (n = plaintext length, always n + 41 bytes):
//   [0]      method byte, 0 = XSalsa20-Poly1305 secret box
//   [1..25)  nonce, new for every encryption
//   [25..41) Poly1305 authenticator
//   [41..)   XSalsa20 ciphertext of the whole plaintext
//
// File keys are 32 bytes, handed around as hex text. A decoded key is fitted to 32 bytes: its
// first 32 bytes are used and a shorter key is filled up with zero bytes. An empty key is never
// fitted (it would silently become the all-zero key): encrypting and wrapping refuse it with
// ErrEmptyKey, decrypting with ErrDecryption.
//
// Documents of several megabytes are encrypted and decrypted on several threads (see
// secretbox.hpp); the result is the same as on one.

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "pdf/crypt/password_algorithm.hpp"

namespace tess::pdf::crypt {

inline constexpr std::uint8_t kMethodSecretBox = 0;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kMacSize = 16;
inline constexpr size_t kHeaderSize = 1 + kNonceSize;          // method byte and nonce
inline constexpr size_t kFileOverhead = kHeaderSize + kMacSize;  // 41
inline constexpr size_t kArgonSaltSize = 16;

// Fixed failures (compare with Is).
extern const Err ErrMethodNotSupported;             // "file encryption method not supported"
extern const Err ErrDecryption;                     // "file decryption error"
extern const Err ErrPasswordAlgorithmUnknown;       // "password encryption algorithm unknown"
extern const Err ErrPasswordAlgorithmNotSupported;  // "password encryption algorithm not supported"
extern const Err ErrEmptyKey;                       // "encryption key is empty"
extern const Err ErrFileTooShort;                   // "encrypted file is too short"

// Encrypts the whole content under the hex key with a fresh nonce from `random`.
Result<std::string> EncryptFile(std::string_view content, std::string_view keyHex,
                                const Random& random = SecureRandom());
// Reads the stream from its current position to its end, then encrypts it.
Result<std::string> EncryptFile(std::istream& in, std::string_view keyHex, const Random& random = SecureRandom());

// Encrypts into `out`, which must be exactly content.size() + kFileOverhead bytes long (and may
// not overlap content); for callers that own their buffers.
Result<void> EncryptFileTo(std::span<std::uint8_t> out, std::string_view content, std::string_view keyHex,
                           const Random& random = SecureRandom());

// An encrypted document file read piece by piece.
class SealedFile {
 public:
  virtual ~SealedFile() = default;
  virtual std::size_t size() const = 0;
  // The next bytes into `out`; how many, 0 at the end.
  virtual std::size_t Read(std::span<char> out) = 0;
};
// EncryptFile's bytes for `content`, made as they are read and never held whole: the content is
// read twice (the authenticator comes first; see secretbox::StreamedSeal), so it must stay as it
// is, and alive, until the last Read.
Result<std::unique_ptr<SealedFile>> SealFile(std::string_view content, std::string_view keyHex,
                                             const Random& random = SecureRandom());
// An encrypted file held whole, read as a SealedFile.
std::unique_ptr<SealedFile> SealedBytes(std::string file);

// Decrypts an encrypted document file. With an empty password the key text is the file key
// in hex (the algorithm is not looked at); with a password it is unwrapped first:
//   "xor-b58":   XORBase58(keyText, password), then hex-decoded;
//   "xor-argon": keyText hex-decodes to the "salt:encryptedKey" text for DecryptXORArgon2;
//   otherwise:   ErrPasswordAlgorithmUnknown.
// Nothing that did not authenticate is returned.
Result<std::string> DecryptFile(std::string_view file, std::string_view keyText, std::string_view password,
                                std::string_view algorithm);
Result<std::string> DecryptFile(std::istream& in, std::string_view keyText, std::string_view password,
                                std::string_view algorithm);
// Whether the file (key text, password and algorithm as for DecryptFile) authenticates and
// decrypts to exactly `expected`, found without holding its plaintext. False for every failure:
// DecryptFile tells which.
bool DecryptsTo(std::string_view file, std::string_view keyText, std::string_view password,
                std::string_view algorithm, std::string_view expected);

// Key XOR base58-decoded password, as lowercase hex as long as the decoded password (key bytes
// beyond it are dropped, missing ones count as zero); "" for an empty or invalid password.
// Wraps and unwraps alike.
Result<std::string> XORBase58(std::string_view keyHex, std::string_view password);

// Wraps a key (at most 32 bytes) with Argon2id of the password: "salt:encryptedKey", salt as
// padded URL-safe base64 of 16 random bytes, encrypted key as lowercase hex.
Result<std::string> EncryptXORArgon2(std::string_view key, std::string_view password,
                                     const Random& random = SecureRandom());
// Unwraps "salt:encryptedKey". A wrong password gives other bytes, not an error.
Result<std::string> DecryptXORArgon2(std::string_view text, std::string_view password);

// Argon2id (RFC 9106) as the key wrapping uses it: time cost 1, 6144 KiB, 4 lanes, 32 bytes.
Result<std::string> DeriveArgon2Key(std::string_view password, std::string_view salt);

// Newly generated archive key material.
struct DigitalArchiveEncryptionKeys {
  std::string EncryptionKey{};  // 32 bytes
  std::string Password{};       // base58 of the 32-byte pad ("xor-b58" only)
  std::string XORKey{};         // EncryptionKey XOR pad, 32 bytes ("xor-b58" only)
  std::string EncryptionKeyHex() const;
};

// "" : a key only; "xor-b58": key, pad password and wrapped key; anything else (also
// "xor-argon", which is made with EncryptXORArgon2): ErrPasswordAlgorithmNotSupported.
Result<DigitalArchiveEncryptionKeys> GenerateDigitalArchiveEncryptionKeys(std::string_view algorithm,
                                                                           const Random& random = SecureRandom());

// A per-document secp256k1 key pair.
struct ClaimEncryptionKeys {
  std::string PublicKey{};   // lowercase hex of the uncompressed point (130 digits)
  std::string PrivateKey{};  // lowercase hex of the scalar, left-padded to 64 digits
};

Result<ClaimEncryptionKeys> GenerateClaimEncryptionKeys(const Random& random = SecureRandom());

// Lowercase hex, left-padded with "0" up to `size` characters; "" for no bytes.
std::string HexEncodeToSize(std::string_view bytes, size_t size);

// A non-empty text shorter than 64 characters gets "0"s in front up to 64.
std::string FixClaimEncryptionKeyLength(std::string_view privateKeyHex);

inline constexpr std::string_view kDefaultAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `length` characters of the alphabet (default: kDefaultAlphabet), each picked by a random
// byte modulo the alphabet's length; "" when the random source fails.
std::string RandomString(size_t length, std::span<const std::string_view> alphabet = {},
                         const Random& random = SecureRandom());
std::string RandomString(size_t length, std::initializer_list<std::string_view> alphabet,
                         const Random& random = SecureRandom());

}  // namespace tess::pdf::crypt
