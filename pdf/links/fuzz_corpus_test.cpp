// The committed seeds of the links' fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "pdf/links/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(LinksFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("pdf/links/fuzz/corpus", tess::pdf::links::fuzz::OneInput), 8u);
}
