#pragma once
// The committed seed corpus of a fuzz target, run through the target's entry point as a plain
// test, so every build and the sanitizer build check it without libFuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "servicekit/log.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace tess::fuzz {

// Runs every file of `dir` (below the source folder) through `entry`, each expected to answer
// 0; logs are silenced meanwhile. Returns the number of seeds.
inline std::size_t ReplayCorpus(const std::string& dir, int (*entry)(const std::uint8_t*, std::size_t)) {
  const std::filesystem::path folder = std::filesystem::path(TESS_SOURCE_DIR) / dir;
  std::vector<std::filesystem::path> seeds;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) seeds.push_back(e.path());
  std::sort(seeds.begin(), seeds.end());
  Quiet();
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(seed.filename().string());
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  servicekit::log::ResetDefault();
  servicekit::log::SetLineOutput(nullptr);
  return seeds.size();
}

}  // namespace tess::fuzz
