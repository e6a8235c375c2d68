// qpdf's crypto providers side by side, in process, through qpdf's own interface: the program's
// (pdf/reader/qpdf_crypto.cpp, "tessellarium") and qpdf's GnuTLS one ("gnutls"). RC4 of a large
// buffer is what the owner-password encryption of a whole document costs; the small cases are
// what qpdf does for every string and stream of an encrypted document (an MD5 for its key, an RC4
// key set-up and a few hundred bytes) and for every 16-byte AES block it reads.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <qpdf/QPDFCryptoProvider.hh>

namespace {

const char* providerOf(const benchmark::State& state) { return state.range(0) == 0 ? "tessellarium" : "gnutls"; }

std::vector<unsigned char> bytes(size_t n) {
  std::vector<unsigned char> b(n);
  unsigned x = 12345;
  for (auto& c : b) c = (unsigned char)((x = x * 1103515245u + 12345u) >> 16);
  return b;
}

void BM_RC4_50MiB(benchmark::State& state) {
  auto in = bytes(50u << 20);
  std::vector<unsigned char> out(in.size());
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto c = QPDFCryptoProvider::getImpl(providerOf(state));
  for (auto _ : state) {
    c->RC4_init(key, 16);
    // qpdf's RC4 pipeline hands on 64 KiB at a time.
    for (size_t at = 0; at < in.size(); at += 65536) c->RC4_process(in.data() + at, 65536, out.data() + at);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(providerOf(state));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_RC4_50MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One encrypted string or stream: a provider, the MD5 of its object key, RC4 of 300 bytes.
void BM_ObjectKeyAndRC4(benchmark::State& state) {
  auto in = bytes(300);
  std::vector<unsigned char> out(in.size());
  unsigned char key[21] = {};
  unsigned n = 0;
  for (auto _ : state) {
    key[16] = (unsigned char)++n;
    auto md5 = QPDFCryptoProvider::getImpl(providerOf(state));
    md5->MD5_init();
    md5->MD5_update(key, sizeof key);
    md5->MD5_finalize();
    unsigned char digest[16];
    md5->MD5_digest(digest);
    auto rc4 = QPDFCryptoProvider::getImpl(providerOf(state));
    rc4->RC4_init(digest, 16);
    rc4->RC4_process(in.data(), in.size(), out.data());
    rc4->RC4_finalize();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(providerOf(state));
}
BENCHMARK(BM_ObjectKeyAndRC4)->Arg(0)->Arg(1);

// AES-256-CBC decryption of 1 MiB, one block a call, as qpdf's AES pipeline reads a stream.
void BM_AES256CBCDecrypt1MiB(benchmark::State& state) {
  auto in = bytes(1u << 20);
  std::vector<unsigned char> out(in.size());
  auto key = bytes(32);
  auto iv = bytes(16);
  auto c = QPDFCryptoProvider::getImpl(providerOf(state));
  for (auto _ : state) {
    c->rijndael_init(false, key.data(), key.size(), true, iv.data());
    for (size_t at = 0; at < in.size(); at += 16) c->rijndael_process(in.data() + at, out.data() + at);
    c->rijndael_finalize();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(providerOf(state));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_AES256CBCDecrypt1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
