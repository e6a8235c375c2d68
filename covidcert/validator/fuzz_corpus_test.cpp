// The committed seeds of the DGC schema check's fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "covidcert/validator/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(DgcFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("covidcert/validator/fuzz/corpus", tess::covidcert::validator::fuzz::OneInput),
            5u);
}
