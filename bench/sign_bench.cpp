// `sign` of a 50 MiB prepared, archived PDF by a PAdES user, the whole program run against the
// fake platform (whose signer answers at once), as a ratio to `sha512sum` of the same file as a
// process in the same run (counter "ratio_to_sha512sum"; the goal is at most 3).
//
// Each signing is paired with three runs of sha512sum right after it, so that a shared machine's
// changing load weighs on both alike; the ratio is the median of the pairs' ratios (each the
// signing's time over the median of its three sha512sum runs), "ratio_min" and "ratio_max" its
// range. TESS_SIGN_BENCH_WRAP, when set, is a command that the signing is started under (a
// profiler such as `perf record -g -o FILE`).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/archive_platform.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kKey = "3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a8f1c6a3e5b7d9f0a2c4e6b8d0f1a";

// A one-page document carrying a 50 MiB image stream of pseudo-random bytes.
std::string document(std::size_t imageBytes) {
  std::string image(imageBytes, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (auto& c : image) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  tess::bench::PdfObjects pdf;
  pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  pdf.add("<< /Title (Benchmark) >>");
  pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 5 0 R >> >> "
          "/Contents 6 0 R >>");
  const std::size_t side = 4096;
  pdf.add(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /Length {} >>",
                      side, imageBytes / side, imageBytes),
          &image);
  const std::string content = "q 595 0 0 842 0 0 cm /Im1 Do Q";
  pdf.add(fmt::format("<< /Length {} >>", content.size()), &content);
  return std::move(pdf).finish(3);
}

struct Fixture {
  tess::bench::ScratchDir dir{"tess-sign-bench"};
  tess::bench::ArchivePlatform platform;
  tess::fakeplatform::FakePlatform& fake = platform.fake;
  std::string env;

  Fixture() {
    if (!platform.Start()) std::abort();
    env = fmt::format("env -i PATH=/usr/bin:/bin HOME={} ", dir.path().string());
    std::ofstream(dir.path() / "input.pdf", std::ios::binary) << document(50u << 20);
  }

  int tess(const std::string& args, std::string_view wrap = "") const {
    return std::system(fmt::format("{}{} '{}' --api {} --api-key key-123 {} > /dev/null 2>&1", env, wrap,
                                   TESS_BINARY, fake.URL(), args)
                           .c_str());
  }
  std::string path(const char* name) const { return (dir.path() / name).string(); }

  // A freshly prepared and archived copy (each signing appends a version to its document).
  void prepare() {
    fake.ClearRequests();
    if (tess(fmt::format("prepare --scope sign --upload --encryption-key {} -o '{}' '{}'", kKey, path("prepared.pdf"),
                         path("input.pdf"))) != 0)
      std::abort();
  }

  // The median of three runs of sha512sum on the prepared document.
  double measureSha512() const {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      if (std::system(fmt::format("sha512sum '{}' > /dev/null", path("prepared.pdf")).c_str()) != 0) std::abort();
      runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return median(runs);
  }

  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SignArchived_50MiB(benchmark::State& state) {
  Fixture& f = fixture();
  const char* wrap = std::getenv("TESS_SIGN_BENCH_WRAP");
  std::vector<double> ratios, shaRuns;
  for (auto _ : state) {
    state.PauseTiming();
    f.prepare();
    (void)std::system(fmt::format("cat '{}' > /dev/null", f.path("prepared.pdf")).c_str());  // in the page cache
    state.ResumeTiming();
    auto t0 = Clock::now();
    const int status = f.tess(fmt::format("sign --encryption-key {} -o '{}' '{}'", kKey, f.path("signed.pdf"),
                                          f.path("prepared.pdf")),
                              wrap != nullptr ? wrap : "");
    const double signSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    if (status != 0) {
      state.SkipWithError("sign failed");
      return;
    }
    const double sha = f.measureSha512();
    shaRuns.push_back(sha);
    ratios.push_back(signSeconds / sha);
    state.ResumeTiming();
  }
  state.counters["sha512sum_seconds"] = Fixture::median(shaRuns);
  state.counters["ratio_to_sha512sum"] = Fixture::median(ratios);
  state.counters["ratio_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_SignArchived_50MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

}  // namespace
