#pragma once
// The NaCl secret box (XSalsa20-Poly1305), byte for byte as crypto_secretbox_easy makes it, with
// large messages spread over several threads: the XSalsa20 keystream is cut at 64-byte block
// boundaries and each piece is XORed on its own thread, while the calling thread runs Poly1305
// over the ciphertext. Small messages go straight to libsodium.

#include <cstddef>
#include <cstdint>

namespace tess::pdf::crypt::secretbox {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kMacSize = 16;

struct Parallelism {
  size_t minSize = size_t{4} << 20;  // messages below this run on the calling thread
  size_t chunkSize = size_t{1} << 20;  // rounded up to whole 64-byte blocks
  unsigned threads = 0;               // 0: up to the number of processors, at most 8
};

// mac (16 bytes) and c (mlen bytes) of m under nonce and key. c may not overlap m.
void Seal(std::uint8_t* mac, std::uint8_t* c, const std::uint8_t* m, size_t mlen, const std::uint8_t* nonce,
          const std::uint8_t* key, const Parallelism& par = {});

// Verifies mac over c and, only when it matches, leaves the plaintext in m and returns true.
// On a mismatch m is wiped and false is returned. m may not overlap c.
[[nodiscard]] bool Open(std::uint8_t* m, const std::uint8_t* mac, const std::uint8_t* c, size_t clen,
                        const std::uint8_t* nonce, const std::uint8_t* key, const Parallelism& par = {});

// Whether mac authenticates c and c opens to exactly `expected` (clen bytes). Nothing of the
// plaintext is kept: each chunk is opened into a small buffer, compared and wiped.
[[nodiscard]] bool OpensTo(const std::uint8_t* expected, const std::uint8_t* mac, const std::uint8_t* c, size_t clen,
                           const std::uint8_t* nonce, const std::uint8_t* key, const Parallelism& par = {});

}  // namespace tess::pdf::crypt::secretbox
