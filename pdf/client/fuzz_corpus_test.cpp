// The committed seed corpus of the fuzz target, run through the same entry point as a plain test
// (so every build and the sanitizer build check it without libFuzzer).
#include <gtest/gtest.h>

#include "pdf/client/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

namespace tess::pdf::client {
namespace {

TEST(FuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("pdf/client/fuzz/corpus", fuzz::OneInput), 10u);
}

}  // namespace
}  // namespace tess::pdf::client
