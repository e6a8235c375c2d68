// The committed seed corpus of the request readers' fuzz target, run through the same entry point
// as a plain test (so every build and the sanitizer build check it without libFuzzer).
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cli/server/fuzz/fuzz_entry.hpp"

namespace tess::cli::server {
namespace {

TEST(FuzzCorpus, EverySeedRunsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(TESS_SOURCE_DIR) / "cli/server/fuzz/corpus";
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(fuzz::OneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++seeds;
  }
  EXPECT_GE(seeds, 8u);
}

}  // namespace
}  // namespace tess::cli::server
