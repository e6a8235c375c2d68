#include "pdf/crypt/buffer.hpp"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/resident.hpp"

namespace tess::pdf::crypt {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Waits (up to a few seconds, polling) until `done` holds; whether it did.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The pages come in ahead of what is written, no further than the lead, and nothing in the
// buffer changes: what was written stays, the rest reads as zeros.
TEST(PagesAhead, MakesPagesReadyWithinItsLeadWithoutChangingThem) {
  constexpr std::size_t kSize = 64 * kMiB, kWritten = 8 * kMiB, kLead = 16 * kMiB;
  void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* p = static_cast<char*>(map);
  madvise(p, kSize, MADV_NOHUGEPAGE);  // page by page, so that the counts below are exact
  if (madvise(p + kSize - 4096, 4096, MADV_POPULATE_WRITE) != 0) {
    munmap(map, kSize);
    GTEST_SKIP() << "this kernel does not make pages ready ahead (MADV_POPULATE_WRITE)";
  }
  madvise(p + kSize - 4096, 4096, MADV_DONTNEED);
  for (std::size_t i = 0; i < kWritten; ++i) p[i] = char(i * 7 + 1);
  {
    PagesAhead ahead(p, kSize, kLead);
    ahead.Wrote(kWritten);
    EXPECT_TRUE(eventually([&] { return testing::residentBytes(p, kSize) >= kWritten + kLead; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(testing::residentBytes(p, kSize), kWritten + kLead + 4 * kMiB) << "past its lead";
    ahead.Wrote(kSize);
    EXPECT_TRUE(eventually([&] { return testing::residentBytes(p, kSize) == kSize; }));
  }
  bool same = true;
  for (std::size_t i = 0; i < kWritten; ++i) same = same && p[i] == char(i * 7 + 1);
  EXPECT_TRUE(same);
  EXPECT_TRUE(std::all_of(p + kWritten, p + kSize, [](char c) { return c == 0; }));
  munmap(map, kSize);
}

}  // namespace
}  // namespace tess::pdf::crypt
