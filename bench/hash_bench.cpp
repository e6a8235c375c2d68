// The whole-document hashes (Keccak-256 and SHA-512 on two threads) against each digest alone
// and against OpenSSL's SHA3-256 (the same permutation and rate as Keccak-256), on the same
// 64 MiB and 512 MiB buffers, all in process. Times are wall-clock (UseRealTime): the
// document hash runs two threads, so the main thread's CPU time would overstate its speed; the
// process CPU time is reported beside it.
#include <spanstream>
#include <string>

#include <benchmark/benchmark.h>
#include <botan/hash.h>
#include <openssl/evp.h>

#include "pdf/crypt/keccak.hpp"
#include "pdf/reader/hash.hpp"

namespace {

const std::string& data(size_t mib) {
  static std::string d;
  if (d.size() < (mib << 20)) {
    d.assign(mib << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : d) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = char(x);
    }
  }
  return d;
}

std::string_view input(const benchmark::State& state) {
  const size_t mib = static_cast<size_t>(state.range(0));
  return std::string_view(data(mib)).substr(0, mib << 20);
}

void done(benchmark::State& state, std::string_view in) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Hash_Stream(benchmark::State& state) {
  const auto in = input(state);
  for (auto _ : state) {
    std::ispanstream s(std::span<const char>(in.data(), in.size()));
    auto h = tess::pdf::reader::Hash(s);
    benchmark::DoNotOptimize(h);
  }
  done(state, in);
}

void BM_Hash_Memory(benchmark::State& state) {
  const auto in = input(state);
  for (auto _ : state) {
    auto h = tess::pdf::reader::Hash(in);
    benchmark::DoNotOptimize(h);
  }
  done(state, in);
}

void evpDigest(benchmark::State& state, const EVP_MD* md) {
  const auto in = input(state);
  for (auto _ : state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  done(state, in);
}

void BM_Sha512_OpenSSL(benchmark::State& state) { evpDigest(state, EVP_sha512()); }
void BM_Sha3_256_OpenSSL(benchmark::State& state) { evpDigest(state, EVP_sha3_256()); }

void BM_Keccak256(benchmark::State& state) {
  const auto in = input(state);
  for (auto _ : state) {
    auto d = tess::pdf::crypt::Keccak256::Sum(in);
    benchmark::DoNotOptimize(d);
  }
  done(state, in);
}

void BM_Keccak256_Botan(benchmark::State& state) {
  const auto in = input(state);
  for (auto _ : state) {
    auto h = Botan::HashFunction::create_or_throw("Keccak-1600(256)");
    h->update(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    auto out = h->final();
    benchmark::DoNotOptimize(out);
  }
  done(state, in);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

BENCHMARK(BM_Sha3_256_OpenSSL)->Apply(sizes);
BENCHMARK(BM_Keccak256)->Apply(sizes);
BENCHMARK(BM_Keccak256_Botan)->Apply(sizes);
BENCHMARK(BM_Sha512_OpenSSL)->Apply(sizes);
BENCHMARK(BM_Hash_Memory)->Apply(sizes);
BENCHMARK(BM_Hash_Stream)->Apply(sizes);
