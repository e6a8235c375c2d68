// Reserving, digesting and embedding a PAdES signature in a 50 MiB prepared document, in
// process with the document in memory, as a ratio to OpenSSL's SHA-512 of the same bytes in
// memory in the same run (counter "ratio_to_sha512_inprocess"; the goal is at most 3: the floor
// is reading the document once and writing it once). Both sides are in-process calls; the
// whole-process comparison (the command on a file against `sha512sum` of it) belongs to a
// script beside these once the command exists.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/context.hpp"
#include "bench/bench_util.hpp"
#include "pdf/writer/pades.hpp"
#include "pdf/writer/prepare.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One page showing a 50 MiB image of noise (incompressible, as scans are).
std::string document(std::size_t imageBytes) {
  tess::bench::PdfObjects pdf;
  int side = int(std::sqrt(double(imageBytes) / 3));
  std::string pixels(std::size_t(side) * std::size_t(side) * 3, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= pixels.size(); i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&pixels[i], &v, 8);
  }
  std::string content = "q 500 0 0 700 50 70 cm /Im0 Do Q";
  pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
  pdf.add(fmt::format("<< /Length {} >>", content.size()), &content);
  pdf.add(fmt::format("<< /Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                      "/Length {1} >>",
                      side, pixels.size()),
          &pixels);
  pdf.add("<< /Title (Benchmark) >>");
  return std::move(pdf).finish(6);
}

void sha512(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha512(), nullptr);
  benchmark::DoNotOptimize(out);
}

struct Fixture {
  std::shared_ptr<const std::string> prepared;
  double sha512Seconds = 0;  // best of a few in-process SHA-512 digests of the prepared bytes
  Fixture() {
    tess::pdf::model::DocumentOptions o;
    o.SignaturePlacement = "additional_page";
    o.SignatureCount = 2;
    o.DigitalArchiveOptions.Uri = "https://archive.example.com/d/AbCdEfGhIjK";
    o.DigitalArchiveOptions.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    auto p = tess::pdf::writer::PrepareForSigning(tess::Context::Background(),
                                                  std::make_shared<const std::string>(document(50u << 20)), o);
    if (!p) {
      fmt::print(stderr, "prepare failed: {}\n", p.error().text());
      std::exit(1);
    }
    prepared = std::make_shared<const std::string>(std::move(p->data));
    sha512Seconds = 1e9;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      sha512(*prepared);
      sha512Seconds = std::min(sha512Seconds, std::chrono::duration<double>(Clock::now() - t0).count());
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Sha512_InProcess(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) sha512(*f.prepared);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.prepared->size()));
}
BENCHMARK(BM_Sha512_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PadesReserveDigestEmbed(benchmark::State& state) {
  auto& f = fixture();
  tess::pdf::model::SignatureOptions opts;
  opts.Name = "Alice";
  std::string signature(6000, '\x5a');
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto prep = tess::pdf::writer::AddPdfSignaturePrepare(tess::Context::Background(), f.prepared, {}, opts);
    if (!prep) {
      state.SkipWithError(prep.error().text().c_str());
      break;
    }
    auto out = tess::pdf::writer::AddPdfSignatureFinalize(tess::Context::Background(), std::move(prep->data),
                                                          prep->position, std::nullopt, signature);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->data());
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.prepared->size()));
  if (state.iterations() > 0) {
    state.counters["ratio_to_sha512_inprocess"] = total / double(state.iterations()) / f.sha512Seconds;
  }
}
BENCHMARK(BM_PadesReserveDigestEmbed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
