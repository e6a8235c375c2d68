#pragma once
// The NaCl secret box (XSalsa20-Poly1305), byte for byte as crypto_secretbox_easy makes it, with
// large messages spread over several threads: the XSalsa20 keystream is cut at 64-byte block
// boundaries and each piece is XORed on its own thread, while the calling thread runs Poly1305
// over the ciphertext. Small messages go straight to libsodium.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The box of a message too large to be held a second time, made as it is read: the authenticator
// (which comes before the ciphertext) from a first pass over the message, each window of its
// ciphertext made and dropped, then the ciphertext made again window by window as Read asks
// for it. Each window is spread over threads as Seal spreads a message. The bytes are those of
// Seal; the message must stay as it is, and alive, until the last Read.
class StreamedSeal {
 public:
  StreamedSeal(const std::uint8_t* m, size_t mlen, const std::uint8_t* nonce, const std::uint8_t* key,
               const Parallelism& par = {});
  StreamedSeal(const StreamedSeal&) = delete;
  StreamedSeal& operator=(const StreamedSeal&) = delete;
  ~StreamedSeal();

  const std::array<std::uint8_t, kMacSize>& mac() const { return mac_; }
  // The next ciphertext bytes into out[0..n); how many, 0 at the end.
  size_t Read(std::uint8_t* out, size_t n);

 private:
  // The window of ciphertext of the message bytes from `at` past the first 32, with
  // chunkDone(offset, length) for each of its pieces in order once made.
  template <typename OnChunk>
  void fill(size_t at, OnChunk&& chunkDone);

  const std::uint8_t* m_;
  size_t mlen_;
  Parallelism par_;
  std::array<std::uint8_t, 32> subkey_{};
  std::array<std::uint8_t, 8> nonce8_{};
  std::array<std::uint8_t, 32> head_{};  // the ciphertext of the first 32 bytes
  std::array<std::uint8_t, kMacSize> mac_{};
  std::vector<std::uint8_t> window_;
  size_t windowAt_ = 0, windowLen_ = 0;  // message offset and length of what the window holds
  size_t read_ = 0;
};

}  // namespace tess::pdf::crypt::secretbox
