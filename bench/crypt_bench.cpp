// Encrypting and decrypting a 64 MiB document as an encrypted document file, beside libsodium's
// bare crypto_secretbox_easy / crypto_secretbox_open_easy over the same buffers in the same
// run. Throughput is bytes of plaintext per second of wall-clock time (the file cipher spreads
// large documents over several threads).
//
//   build-*/bench/bench_crypt_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "pdf/crypt/crypt.hpp"

namespace {

using namespace tess::pdf::crypt;

constexpr size_t kDocSize = 64u << 20;
const std::string kKeyHex = "10171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9";

const std::string& document() {
  static const std::string doc = [] {
    std::string d(kDocSize, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 2654435761u >> 13);
    return d;
  }();
  return doc;
}

const std::string& encryptedDocument() {
  static const std::string file = EncryptFile(document(), kKeyHex).value();
  return file;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDocSize));
}

// Bare libsodium: a preallocated output, a fixed nonce and key.
void BM_SodiumSecretboxEasy(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const std::string& doc = document();
  std::vector<unsigned char> out(doc.size() + crypto_secretbox_MACBYTES);
  unsigned char key[crypto_secretbox_KEYBYTES], nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(key, sizeof key);
  randombytes_buf(nonce, sizeof nonce);
  for (auto _ : state) {
    crypto_secretbox_easy(out.data(), reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), nonce, key);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

void BM_SodiumSecretboxOpenEasy(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const std::string& file = encryptedDocument();
  unsigned char key[crypto_secretbox_KEYBYTES];
  const std::string keyBytes = [] {
    std::string k(32, '\0');
    sodium_hex2bin(reinterpret_cast<unsigned char*>(k.data()), k.size(), kKeyHex.data(), kKeyHex.size(), nullptr,
                   nullptr, nullptr);
    return k;
  }();
  std::memcpy(key, keyBytes.data(), sizeof key);
  std::vector<unsigned char> out(document().size());
  for (auto _ : state) {
    const int rc = crypto_secretbox_open_easy(out.data(), reinterpret_cast<const unsigned char*>(file.data()) + 25,
                                              file.size() - 25, reinterpret_cast<const unsigned char*>(file.data()) + 1,
                                              key);
    if (rc != 0) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

// EncryptFile as the callers use it: key from hex, fresh nonce, a new output buffer.
void BM_EncryptFile(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto file = EncryptFile(doc, kKeyHex);
    if (!file) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(file->data());
  }
  setBytes(state);
}

// The same into a buffer the caller owns (no allocation in the loop).
void BM_EncryptFileTo(benchmark::State& state) {
  const std::string& doc = document();
  std::vector<std::uint8_t> out(doc.size() + kFileOverhead);
  for (auto _ : state) {
    if (!EncryptFileTo(out, doc, kKeyHex)) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

void BM_DecryptFile(benchmark::State& state) {
  const std::string& file = encryptedDocument();
  for (auto _ : state) {
    auto plain = DecryptFile(file, kKeyHex, "", "");
    if (!plain) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(plain->data());
  }
  setBytes(state);
}

BENCHMARK(BM_SodiumSecretboxEasy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptFileTo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SodiumSecretboxOpenEasy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
