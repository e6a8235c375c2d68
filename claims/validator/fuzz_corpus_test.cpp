// The committed seeds of the claim checks' fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "claims/validator/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(ClaimValidatorFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("claims/validator/fuzz/corpus", tess::claims::validator::fuzz::OneInput), 6u);
}
