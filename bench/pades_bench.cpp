// Reserving, digesting and embedding a PAdES signature in a 50 MiB prepared document, as a
// ratio to `sha512sum` of the same file in the same run (counter "ratio_to_sha512sum"; the goal
// is at most 3: the floor is reading the document once and writing it once).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/context.hpp"
#include "bench/bench_util.hpp"
#include "pdf/writer/pades.hpp"
#include "pdf/writer/prepare.hpp"

namespace {

namespace fs = std::filesystem;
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

struct Fixture {
  tess::bench::ScratchDir dir{"tess-pades-bench"};
  std::shared_ptr<const std::string> prepared;
  double sha512sumSeconds = 0;  // best of a few runs of `sha512sum` on the prepared file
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
    fs::path file = dir / "prepared.pdf";
    std::ofstream(file, std::ios::binary).write(prepared->data(), std::streamsize(prepared->size()));
    std::string cmd = fmt::format("sha512sum '{}' > /dev/null", file.string());
    sha512sumSeconds = 1e9;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      if (std::system(cmd.c_str()) != 0) std::exit(1);
      sha512sumSeconds = std::min(sha512sumSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Sha512sum(benchmark::State& state) {
  auto& f = fixture();
  std::string cmd = fmt::format("sha512sum '{}' > /dev/null", (f.dir / "prepared.pdf").string());
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha512sum failed");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.prepared->size()));
}
BENCHMARK(BM_Sha512sum)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    state.counters["ratio_to_sha512sum"] = total / double(state.iterations()) / f.sha512sumSeconds;
  }
}
BENCHMARK(BM_PadesReserveDigestEmbed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
