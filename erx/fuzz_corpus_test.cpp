// The committed seeds of the ePrescription fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "erx/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(ErxFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("erx/fuzz/corpus", tess::erx::fuzz::OneInput), 8u);
}
