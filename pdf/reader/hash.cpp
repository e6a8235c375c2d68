#include "pdf/reader/hash.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "pdf/crypt/keccak.hpp"

namespace tess::pdf::reader {

namespace {

constexpr size_t kChunk = 1 << 20;

std::string hex0x(const unsigned char* d, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s = "0x";
  s.reserve(2 + 2 * n);
  for (size_t i = 0; i < n; i++) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// The table of whole-document digests, walked in order.
struct Keccak {
  crypt::Keccak256 h;
  void update(std::string_view b) { h.Update(b); }
  std::string final() {
    auto d = h.Final();
    return hex0x(d.data(), d.size());
  }
};

struct Sha512 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha512() { EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr); }
  void update(std::string_view b) { EVP_DigestUpdate(ctx.get(), b.data(), b.size()); }
  std::string final() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &n);
    return hex0x(d, n);
  }
};

model::Hashes table(std::string keccak, std::string sha512) {
  return model::Hashes{
      model::Hash{model::HashSourceWholeDocument, model::HashAlgorithmKeccak256, std::move(keccak)},
      model::Hash{model::HashSourceWholeDocument, model::HashAlgorithmSHA512, std::move(sha512)},
  };
}

}  // namespace

std::string hashKeccak256(std::string_view bytes) {
  Keccak k;
  k.update(bytes);
  return k.final();
}

std::string hashSha512(std::string_view bytes) {
  Sha512 s;
  s.update(bytes);
  return s.final();
}

model::Hashes Hash(std::string_view bytes) {
  // Below one chunk a second thread costs more than it saves.
  if (bytes.size() < kChunk) return table(hashKeccak256(bytes), hashSha512(bytes));
  std::string keccak;
  std::jthread worker([&] { keccak = hashKeccak256(bytes); });
  std::string sha = hashSha512(bytes);
  worker.join();
  return table(std::move(keccak), std::move(sha));
}

// ---- PipelinedHash ----

struct PipelinedHash::Digest {
  virtual ~Digest() = default;
  virtual void update(std::string_view b) = 0;
  virtual std::string final() = 0;
};

namespace {
template <typename H>
struct DigestOf final : PipelinedHash::Digest {
  H h;
  void update(std::string_view b) override { h.update(b); }
  std::string final() override { return h.final(); }
};
}  // namespace

PipelinedHash::PipelinedHash()
    : keccak_(std::make_unique<DigestOf<Keccak>>()), sha_(std::make_unique<DigestOf<Sha512>>()) {
  workers_[0] = std::jthread([this] { run(*keccak_, 0); });
  workers_[1] = std::jthread([this] { run(*sha_, 1); });
}

PipelinedHash::~PipelinedHash() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void PipelinedHash::run(Digest& d, std::size_t which) {
  for (;;) {
    std::string_view piece;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return done_[which] < pieces_.size() || closed_; });
      if (done_[which] >= pieces_.size()) return;
      piece = pieces_[done_[which]];
    }
    d.update(piece);
    {
      std::lock_guard lock(mu_);
      ++done_[which];
    }
    cv_.notify_all();
  }
}

void PipelinedHash::Add(std::string_view piece) {
  if (piece.empty()) return;
  {
    std::lock_guard lock(mu_);
    pieces_.push_back(piece);
  }
  cv_.notify_all();
}

void PipelinedHash::Drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_[0] == pieces_.size() && done_[1] == pieces_.size(); });
}

model::Hashes PipelinedHash::Finish() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  return table(keccak_->final(), sha_->final());
}

const model::Hashes& PendingHashes::Get() {
  std::call_once(once_, [this] {
    hashes_ = running_->Finish();
    running_.reset();
  });
  return hashes_;
}

Result<model::Hashes> Hash(std::istream& stream) {
  // A ring of 16 chunk buffers (16 MiB): this thread reads each chunk and feeds it to SHA-512, a
  // second thread feeds the same buffer to Keccak-256. The reader may run ahead of Keccak by
  // at most kSlots chunks, so memory stays constant and a late wake-up of either thread does
  // not stall the other.
  // Slots are allocated when first used and never zeroed, so a small document costs one chunk.
  constexpr size_t kSlots = 16;
  std::array<std::unique_ptr<char[]>, kSlots> ring;
  std::array<size_t, kSlots> len{};

  auto fill = [&](size_t slot) -> bool {
    if (!ring[slot]) ring[slot] = std::make_unique_for_overwrite<char[]>(kChunk);
    stream.read(ring[slot].get(), static_cast<std::streamsize>(kChunk));
    len[slot] = static_cast<size_t>(stream.gcount());
    return !stream.bad();
  };
  if (!fill(0)) return fail("reading document: read error");
  if (len[0] < kChunk) return Hash(std::string_view(ring[0].get(), len[0]));

  Keccak keccak;
  Sha512 sha;
  std::mutex mu;
  std::condition_variable cv;
  size_t produced = 1;  // chunks read so far
  size_t consumed = 0;  // chunks Keccak has finished
  bool end = false;
  std::jthread worker([&] {
    for (size_t i = 0;; i++) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return i < produced || end; });
        if (i >= produced) return;
      }
      size_t slot = i % kSlots;
      keccak.update(std::string_view(ring[slot].get(), len[slot]));
      {
        std::lock_guard lock(mu);
        consumed = i + 1;
      }
      cv.notify_all();
    }
  });

  bool readOk = true;
  for (size_t i = 0;; i++) {
    size_t slot = i % kSlots;
    sha.update(std::string_view(ring[slot].get(), len[slot]));
    if (len[slot] < kChunk || !stream) break;
    size_t next = i + 1;
    {
      // The next slot must be free: Keccak is done with the chunk that last used it.
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return next - consumed < kSlots; });
    }
    if (!(readOk = fill(next % kSlots))) break;
    if (len[next % kSlots] == 0) break;
    {
      std::lock_guard lock(mu);
      produced = next + 1;
    }
    cv.notify_all();
  }
  {
    std::lock_guard lock(mu);
    end = true;
  }
  cv.notify_all();
  worker.join();
  if (!readOk) return fail("reading document: read error");
  return table(keccak.final(), sha.final());
}

}  // namespace tess::pdf::reader
