#include "pdf/reader/hash.hpp"

#include <array>
#include <barrier>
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
  std::string keccak;
  std::jthread worker([&] { keccak = hashKeccak256(bytes); });
  std::string sha = hashSha512(bytes);
  worker.join();
  return table(std::move(keccak), std::move(sha));
}

Result<model::Hashes> Hash(std::istream& stream) {
  // Two buffers: while both digests consume one, the next chunk is read into the other.
  std::array<std::vector<char>, 2> buf{std::vector<char>(kChunk), std::vector<char>(kChunk)};
  std::array<size_t, 2> len{0, 0};
  auto fill = [&](int i) -> bool {
    stream.read(buf[size_t(i)].data(), static_cast<std::streamsize>(kChunk));
    len[size_t(i)] = static_cast<size_t>(stream.gcount());
    return !stream.bad();
  };
  if (!fill(0)) return fail("reading document: read error");
  if (len[0] < kChunk) {
    if (stream.bad()) return fail("reading document: read error");
    return Hash(std::string_view(buf[0].data(), len[0]));
  }

  Keccak keccak;
  Sha512 sha;
  int cur = 0;
  bool done = false;
  std::barrier sync(2);
  std::jthread worker([&] {
    while (true) {
      sync.arrive_and_wait();  // a chunk is ready (or the end)
      if (done) return;
      keccak.update(std::string_view(buf[size_t(cur)].data(), len[size_t(cur)]));
      sync.arrive_and_wait();  // chunk consumed
    }
  });
  bool readOk = true;
  while (true) {
    sync.arrive_and_wait();
    bool last = len[size_t(cur)] < kChunk || !stream;
    std::string_view chunk(buf[size_t(cur)].data(), len[size_t(cur)]);
    int next = 1 - cur;
    if (!last) readOk = fill(next);
    else len[size_t(next)] = 0;
    sha.update(chunk);
    sync.arrive_and_wait();
    if (last || !readOk) break;
    cur = next;
    if (len[size_t(cur)] == 0) break;
  }
  done = true;
  sync.arrive_and_wait();
  worker.join();
  if (!readOk) return fail("reading document: read error");
  return table(keccak.final(), sha.final());
}

}  // namespace tess::pdf::reader
