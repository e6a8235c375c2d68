// The committed seeds of the claim documents' fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "claims/claim/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(ClaimFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("claims/claim/fuzz/corpus", tess::claims::claim::fuzz::OneInput), 6u);
}
