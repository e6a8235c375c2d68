// QR code images at the sizes the commands and the server routes accept, up to the largest
// (10,000 px): the ePrescription link's PNG (erx::GenerateQRCode) and the COVID certificate's
// (GenerateQRCode of the certificate generator), in-process, wall-clock, with the process's peak
// resident memory after the run as the counter "peak_MiB". The peak is the process's high-water
// mark, so run one size in one process to read its figure:
//
//   build/bench/bench_qr_bench --benchmark_filter='ERx/10000'
//   build/bench/bench_qr_bench --benchmark_filter='Covid/10000'
//   build/bench/bench_qr_bench --benchmark_filter='DrawnWhole/10000'   # the picture held whole
//
// Goal: at most 150 MB at 10,000 px. "DrawnWhole" draws the same picture in memory and encodes it
// with the raster module's EncodePNG, as the images were made before.

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <qrencode.h>

#include "covidcert/generator/generator.hpp"
#include "erx/link.hpp"
#include "pdf/writer/raster.hpp"

namespace {

using namespace tess;

// A signed link and a certificate of the usual lengths.
const std::string kLink = "https://erx.example/#" + std::string(900, 'A') + "&i=doctor&t=1700000000&s=" + std::string(140, 'f');
const std::string kRawCert(260, '\x5a');

double peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void finish(benchmark::State& state, std::size_t bytes) {
  state.counters["peak_MiB"] = peakMiB();
  state.counters["png_KiB"] = double(bytes) / 1024.0;
}

void BM_ERx(benchmark::State& state) {
  const int size[] = {int(state.range(0))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = erx::GenerateQRCode(kLink, size);
    if (!png) state.SkipWithError(png.error().text().c_str());
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  finish(state, bytes);
}

void BM_Covid(benchmark::State& state) {
  auto gen = covidcert::generator::NewPDFGenerator();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = gen->GenerateQRCode(kRawCert, int(state.range(0)));
    if (!png) state.SkipWithError(png.error().text().c_str());
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  finish(state, bytes);
}

void BM_DrawnWhole(benchmark::State& state) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(kLink.c_str(), 0, QR_ECLEVEL_Q), &QRcode_free);
  const int quiet = 4, span = code->width + 2 * quiet;
  const int size = std::max(int(state.range(0)), span), scale = size / span, offset = (size - span * scale) / 2;
  std::size_t bytes = 0;
  for (auto _ : state) {
    pdf::writer::Image img{size, size, std::vector<std::uint8_t>(std::size_t(size) * std::size_t(size) * 4, 255)};
    for (int my = 0; my < code->width; ++my)
      for (int mx = 0; mx < code->width; ++mx) {
        if ((code->data[my * code->width + mx] & 1) == 0) continue;
        for (int y = 0; y < scale; ++y) {
          std::uint8_t* row = &img.rgba[(std::size_t(offset + (my + quiet) * scale + y) * std::size_t(size) +
                                         std::size_t(offset + (mx + quiet) * scale)) * 4];
          for (int x = 0; x < scale; ++x) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
        }
      }
    auto png = pdf::writer::EncodePNG(img);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  finish(state, bytes);
}

BENCHMARK(BM_ERx)->Arg(600)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Covid)->Arg(600)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawnWhole)->Arg(600)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
