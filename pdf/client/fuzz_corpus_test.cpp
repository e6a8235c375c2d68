// The committed seed corpus of the fuzz target, run through the same entry point as a plain test
// (so every build and the sanitizer build check it without libFuzzer).
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "pdf/client/fuzz/fuzz_entry.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::client {
namespace {

TEST(FuzzCorpus, EverySeedRunsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(TESS_SOURCE_DIR) / "pdf/client/fuzz/corpus";
  // Quiet: the seeds make the resolution log its failures.
  auto quiet = std::make_shared<servicekit::log::StringWriter>();
  servicekit::log::SetDefault(servicekit::log::Logger(servicekit::log::NewTextHandler(quiet, {})));
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(fuzz::OneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++seeds;
  }
  servicekit::log::ResetDefault();
  EXPECT_GE(seeds, 10u);
}

}  // namespace
}  // namespace tess::pdf::client
