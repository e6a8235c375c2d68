#include "pdf/crypt/secretbox.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <sodium.h>

namespace tess::pdf::crypt::secretbox {
namespace {

// libsodium picks its fastest implementations in sodium_init.
void initSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // cannot happen on a working system
  });
}

// Poly1305 of a large message: OpenSSL's, whose vector code takes in several times as many bytes
// a second as libsodium's; libsodium's where OpenSSL's cannot be had. The same authenticator.
class Poly1305 {
 public:
  explicit Poly1305(const std::uint8_t* key) {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (mac != nullptr) ctx_ = EVP_MAC_CTX_new(mac);
    if (ctx_ != nullptr && EVP_MAC_init(ctx_, key, 32, nullptr) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
    }
    if (ctx_ == nullptr) crypto_onetimeauth_poly1305_init(&sodium_, key);
  }
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;
  ~Poly1305() {
    EVP_MAC_CTX_free(ctx_);  // cleanses its state
    sodium_memzero(&sodium_, sizeof sodium_);
  }
  void update(const std::uint8_t* p, size_t n) {
    if (ctx_ == nullptr) {
      crypto_onetimeauth_poly1305_update(&sodium_, p, n);
      return;
    }
    // Whole gigabytes at most per call, whatever size_t the library takes.
    for (constexpr size_t kStep = size_t{1} << 30; n > 0;) {
      const size_t k = std::min(n, kStep);
      if (EVP_MAC_update(ctx_, p, k) != 1) std::abort();  // cannot fail once initialised
      p += k;
      n -= k;
    }
  }
  void final(std::uint8_t* mac) {
    if (ctx_ == nullptr) {
      crypto_onetimeauth_poly1305_final(&sodium_, mac);
      return;
    }
    size_t n = 0;
    if (EVP_MAC_final(ctx_, mac, &n, 16) != 1 || n != 16) std::abort();
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  crypto_onetimeauth_poly1305_state sodium_{};
};

// XSalsa20 = Salsa20 under the HSalsa20 subkey of the nonce's first 16 bytes.
struct Stream {
  std::array<std::uint8_t, 32> subkey{};
  const std::uint8_t* nonce8 = nullptr;  // the nonce's last 8 bytes
  ~Stream() { sodium_memzero(subkey.data(), subkey.size()); }
};

void initStream(Stream& s, const std::uint8_t* nonce, const std::uint8_t* key) {
  crypto_core_hsalsa20(s.subkey.data(), nonce, key, nullptr);
  s.nonce8 = nonce + 16;
}

// Block 0 of the keystream: its first 32 bytes key Poly1305, its last 32 encrypt the first 32
// message bytes. Leaves the Poly1305 key in `block`.
void firstBlock(const Stream& s, std::array<std::uint8_t, 64>& block, std::uint8_t* out, const std::uint8_t* in,
                size_t n0) {
  block.fill(0);
  if (n0 != 0) std::memcpy(block.data() + 32, in, n0);
  crypto_stream_salsa20_xor(block.data(), block.data(), 32 + n0, s.nonce8, s.subkey.data());
  if (n0 != 0) std::memcpy(out, block.data() + 32, n0);
}

// Runs `piece(offset, length)` over [0, len) cut into chunks of whole 64-byte blocks spread
// over threads. Meanwhile the calling thread runs `alongside()`, then `chunkDone(offset,
// length)` for each chunk in order once its piece is done.
template <typename Piece, typename Alongside, typename OnChunk>
void forChunks(size_t len, const Parallelism& par, Piece&& piece, Alongside&& alongside, OnChunk&& chunkDone) {
  const size_t chunk = std::max<size_t>(64, (par.chunkSize + 63) / 64 * 64);
  const size_t chunks = (len + chunk - 1) / chunk;
  unsigned threads = par.threads != 0 ? par.threads : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<unsigned>(std::min<size_t>(threads, chunks));
  auto done = std::make_unique<std::atomic<bool>[]>(chunks);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const size_t off = i * chunk;
      piece(off, std::min(chunk, len - off));
      done[i].store(true, std::memory_order_release);
      done[i].notify_one();
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads: the ones started (or this one) do the rest
      }
    }
    if (pool.empty()) work();
    alongside();
    for (size_t i = 0; i < chunks; ++i) {
      done[i].wait(false, std::memory_order_acquire);
      chunkDone(i * chunk, std::min(chunk, len - i * chunk));
    }
  }  // joined
}

// XORs in[0..len) with the keystream from message offset 32 + at on (block 1 + at / 64 onwards;
// `at` a multiple of 64), chunk by chunk on several threads (see forChunks).
template <typename Alongside, typename OnChunk>
void xorParallel(const Stream& s, size_t at, std::uint8_t* out, const std::uint8_t* in, size_t len,
                 const Parallelism& par, Alongside&& alongside, OnChunk&& chunkDone) {
  forChunks(
      len, par,
      [&](size_t off, size_t n) {
        crypto_stream_salsa20_xor_ic(out + off, in + off, n, s.nonce8, 1 + (at + off) / 64, s.subkey.data());
      },
      alongside, chunkDone);
}

}  // namespace

void Seal(std::uint8_t* mac, std::uint8_t* c, const std::uint8_t* m, size_t mlen, const std::uint8_t* nonce,
          const std::uint8_t* key, const Parallelism& par) {
  initSodium();
  if (mlen < par.minSize) {
    crypto_secretbox_detached(c, mac, m, mlen, nonce, key);
    return;
  }
  Stream s;
  initStream(s, nonce, key);
  std::array<std::uint8_t, 64> block{};
  const size_t n0 = std::min<size_t>(mlen, 32);
  firstBlock(s, block, c, m, n0);
  Poly1305 auth(block.data());
  sodium_memzero(block.data(), block.size());
  auth.update(c, n0);
  xorParallel(
      s, 0, c + n0, m + n0, mlen - n0, par, [] {},
      [&](size_t off, size_t n) { auth.update(c + n0 + off, n); });
  auth.final(mac);
}

bool Open(std::uint8_t* m, const std::uint8_t* mac, const std::uint8_t* c, size_t clen, const std::uint8_t* nonce,
          const std::uint8_t* key, const Parallelism& par) {
  initSodium();
  if (clen < par.minSize) {
    if (crypto_secretbox_open_detached(m, c, mac, clen, nonce, key) == 0) return true;
    sodium_memzero(m, clen);
    return false;
  }
  Stream s;
  initStream(s, nonce, key);
  std::array<std::uint8_t, 64> block{};
  const size_t n0 = std::min<size_t>(clen, 32);
  firstBlock(s, block, m, c, n0);
  Poly1305 auth(block.data());
  sodium_memzero(block.data(), block.size());
  auth.update(c, n0);
  // The plaintext is written while the authenticator is checked; it only leaves when it matches.
  xorParallel(
      s, 0, m + n0, c + n0, clen - n0, par,
      [&] { auth.update(c + n0, clen - n0); }, [](size_t, size_t) {});
  std::array<std::uint8_t, 16> computed{};
  auth.final(computed.data());
  if (crypto_verify_16(computed.data(), mac) == 0) return true;
  sodium_memzero(m, clen);
  return false;
}

bool OpensTo(const std::uint8_t* expected, const std::uint8_t* mac, const std::uint8_t* c, size_t clen,
             const std::uint8_t* nonce, const std::uint8_t* key, const Parallelism& par) {
  initSodium();
  if (clen < par.minSize) {
    std::vector<std::uint8_t> m(clen);
    const bool same = crypto_secretbox_open_detached(m.data(), c, mac, clen, nonce, key) == 0 &&
                      (clen == 0 || std::memcmp(m.data(), expected, clen) == 0);
    sodium_memzero(m.data(), m.size());
    return same;
  }
  Stream s;
  initStream(s, nonce, key);
  std::array<std::uint8_t, 64> block{};
  const size_t n0 = std::min<size_t>(clen, 32);
  std::array<std::uint8_t, 32> head{};
  firstBlock(s, block, head.data(), c, n0);
  Poly1305 auth(block.data());
  sodium_memzero(block.data(), block.size());
  std::atomic<bool> differs{n0 != 0 && std::memcmp(head.data(), expected, n0) != 0};
  sodium_memzero(head.data(), head.size());
  auth.update(c, n0);
  // Each thread opens its chunks into a buffer of its own and compares; the buffer is wiped when
  // the thread is done.
  const size_t chunk = std::max<size_t>(64, (par.chunkSize + 63) / 64 * 64);
  forChunks(
      clen - n0, par,
      [&](size_t off, size_t n) {
        if (differs.load(std::memory_order_relaxed)) return;
        struct Scratch {
          std::vector<std::uint8_t> bytes;
          ~Scratch() { sodium_memzero(bytes.data(), bytes.size()); }
        };
        thread_local Scratch scratch;
        if (scratch.bytes.size() < chunk) scratch.bytes.resize(chunk);
        crypto_stream_salsa20_xor_ic(scratch.bytes.data(), c + n0 + off, n, s.nonce8, 1 + off / 64, s.subkey.data());
        if (std::memcmp(scratch.bytes.data(), expected + n0 + off, n) != 0) differs.store(true, std::memory_order_relaxed);
      },
      [&] { auth.update(c + n0, clen - n0); }, [](size_t, size_t) {});
  std::array<std::uint8_t, 16> computed{};
  auth.final(computed.data());
  return crypto_verify_16(computed.data(), mac) == 0 && !differs.load();
}

namespace {

// A window of StreamedSeal: whole chunks, so that each starts on a 64-byte block.
size_t windowSize(const Parallelism& par) {
  return std::max<size_t>(64, (par.chunkSize + 63) / 64 * 64) * 16;
}

}  // namespace

template <typename OnChunk>
void StreamedSeal::fill(size_t at, OnChunk&& chunkDone) {
  const size_t n0 = std::min<size_t>(mlen_, 32);
  const size_t n = std::min(window_.size(), mlen_ - n0 - at);
  const std::uint8_t* in = m_ + n0 + at;
  Stream s;
  s.subkey = subkey_;
  s.nonce8 = nonce8_.data();
  if (n < par_.minSize) {
    crypto_stream_salsa20_xor_ic(window_.data(), in, n, s.nonce8, 1 + at / 64, s.subkey.data());
    chunkDone(size_t{0}, n);
  } else {
    xorParallel(s, at, window_.data(), in, n, par_, [] {}, chunkDone);
  }
  windowAt_ = at;
  windowLen_ = n;
}

StreamedSeal::StreamedSeal(const std::uint8_t* m, size_t mlen, const std::uint8_t* nonce, const std::uint8_t* key,
                           const Parallelism& par)
    : m_(m), mlen_(mlen), par_(par) {
  initSodium();
  Stream s;
  initStream(s, nonce, key);
  subkey_ = s.subkey;
  std::memcpy(nonce8_.data(), s.nonce8, nonce8_.size());
  s.nonce8 = nonce8_.data();
  std::array<std::uint8_t, 64> block{};
  const size_t n0 = std::min<size_t>(mlen, 32);
  firstBlock(s, block, head_.data(), m, n0);
  Poly1305 auth(block.data());
  sodium_memzero(block.data(), block.size());
  auth.update(head_.data(), n0);
  // Each window's ciphertext is authenticated chunk by chunk as its threads finish.
  window_.resize(std::min(windowSize(par_), mlen - n0));
  for (size_t at = 0; at < mlen - n0; at += window_.size()) {
    fill(at, [&](size_t off, size_t len) { auth.update(window_.data() + off, len); });
  }
  auth.final(mac_.data());
  windowLen_ = 0;
}

StreamedSeal::~StreamedSeal() {
  sodium_memzero(subkey_.data(), subkey_.size());
  sodium_memzero(head_.data(), head_.size());
}


size_t StreamedSeal::Read(std::uint8_t* out, size_t n) {
  const size_t n0 = std::min<size_t>(mlen_, 32);
  size_t done = 0;
  while (done < n && read_ < mlen_) {
    size_t k = 0;
    if (read_ < n0) {
      k = std::min(n - done, n0 - read_);
      std::memcpy(out + done, head_.data() + read_, k);
    } else {
      const size_t at = read_ - n0;
      if (at < windowAt_ || at >= windowAt_ + windowLen_) fill(at / window_.size() * window_.size(), [](size_t, size_t) {});
      k = std::min(n - done, windowAt_ + windowLen_ - at);
      std::memcpy(out + done, window_.data() + (at - windowAt_), k);
    }
    done += k;
    read_ += k;
  }
  return done;
}

}  // namespace tess::pdf::crypt::secretbox
