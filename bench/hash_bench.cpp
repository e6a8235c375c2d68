// The whole-document hashes (Keccak-256 and SHA-512 on two threads, streaming) against each
// digest alone, on the same 256 MiB buffer.
#include <spanstream>
#include <string>

#include <benchmark/benchmark.h>
#include <botan/hash.h>
#include <openssl/evp.h>

#include "pdf/reader/hash.hpp"

namespace {

const std::string& data() {
  static const std::string d = [] {
    std::string s(size_t(256) << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : s) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = char(x);
    }
    return s;
  }();
  return d;
}

void BM_Hash_Stream(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    std::ispanstream in(std::span<const char>(d.data(), d.size()));
    auto h = tess::pdf::reader::Hash(in);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Hash_Memory(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    auto h = tess::pdf::reader::Hash(std::string_view(d));
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Sha512_OpenSSL(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    unsigned char out[64];
    unsigned int n = 0;
    EVP_Digest(d.data(), d.size(), out, &n, EVP_sha512(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Keccak256_Botan(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    auto h = Botan::HashFunction::create_or_throw("Keccak-1600(256)");
    h->update(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    auto out = h->final();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

}  // namespace

BENCHMARK(BM_Sha512_OpenSSL)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Keccak256_Botan)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Hash_Stream)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Hash_Memory)->Unit(benchmark::kMillisecond)->MinTime(3);
