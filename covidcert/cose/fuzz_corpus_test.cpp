// The committed seeds of the CBOR and COSE fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "covidcert/cose/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(CoseFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("covidcert/cose/fuzz/corpus", tess::covidcert::cose::fuzz::OneInput), 6u);
}
