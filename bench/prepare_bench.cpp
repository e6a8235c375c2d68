// Preparing a 500-page document (appended signature pages, and the metadata-only rewrite with
// owner-password protection), in process with the document in memory, each as a ratio to
// qpdf's library rewriting the same document from memory to memory in the same run (counter
// "ratio_to_qpdf_inprocess"; the goal is at most 2). Both sides are in-process calls; the
// whole-process comparison (the command against `qpdf in.pdf out.pdf`) belongs to a script
// beside these once the command exists.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>
#include <fmt/format.h>
#include <unistd.h>

#include "bench/bench_util.hpp"
#include "pdf/writer/prepare.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A 500-page document: each page with its own content stream of a few hundred words.
std::string document(int pages) {
  tess::bench::PdfObjects pdf;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.add(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.add("<< /Title (Benchmark) >>");
  for (int i = 0; i < pages; ++i) {
    pdf.add(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                        "/Contents {} 0 R >>",
                        6 + 2 * i));
    std::string content = "BT /F1 10 Tf 12 TL 56 780 Td\n";
    for (int l = 0; l < 55; ++l) content += fmt::format("(Page {} line {}: the quick brown fox jumps over the lazy dog) '\n", i + 1, l);
    content += "ET";
    pdf.add(fmt::format("<< /Length {} >>", content.size()), &content);
  }
  return std::move(pdf).finish(4);
}

struct Fixture {
  tess::bench::ScratchDir dir{"tess-prepare-bench"};
  std::shared_ptr<const std::string> bytes;
  double qpdfSeconds = 0;  // median of qpdf's library rewrite, memory to memory
  Fixture() {
    // Normalised once through qpdf, as documents from the field usually are.
    std::ofstream(dir / "raw.pdf", std::ios::binary) << document(500);
    std::string cmd = fmt::format("qpdf '{}' '{}'", (dir / "raw.pdf").string(), (dir / "in.pdf").string());
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream f(dir / "in.pdf", std::ios::binary);
    bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
      auto t0 = Clock::now();
      QPDF q;
      q.processMemoryFile("in.pdf", bytes->data(), bytes->size());
      QPDFWriter w(q);
      w.setOutputMemory();
      w.write();
      std::unique_ptr<Buffer> out(w.getBuffer());
      benchmark::DoNotOptimize(out->getBuffer());
      runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(runs.begin(), runs.end());
    qpdfSeconds = runs[runs.size() / 2];
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

tess::pdf::model::DocumentOptions options() {
  tess::pdf::model::DocumentOptions o;
  o.SignatureCount = 3;
  o.DigitalArchiveOptions.Uri = "https://archive.example.com/d/AbCdEfGhIjK";
  o.DigitalArchiveOptions.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  o.DigitalArchiveOptions.AddQrCode = true;
  return o;
}

template <typename F>
void measure(benchmark::State& state, F&& run) {
  Fixture& f = fixture();
  double total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto out = run(f);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    ++n;
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data.data());
  }
  state.counters["qpdf_inprocess_seconds"] = f.qpdfSeconds;
  state.counters["ratio_to_qpdf_inprocess"] = n > 0 ? (total / double(n)) / f.qpdfSeconds : 0;
}

void BM_PrepareForSigning_500Pages(benchmark::State& state) {
  measure(state, [](Fixture& f) {
    return tess::pdf::writer::PrepareForSigning(tess::Context::Background(), f.bytes, options());
  });
}
BENCHMARK(BM_PrepareForSigning_500Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddMetadata_500Pages(benchmark::State& state) {
  measure(state, [](Fixture& f) {
    return tess::pdf::writer::AddMetadata(tess::Context::Background(), f.bytes, options().DigitalArchiveOptions.Uri,
                                          options().DigitalArchiveOptions.EncryptionKey);
  });
}
BENCHMARK(BM_AddMetadata_500Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
