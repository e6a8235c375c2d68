// The committed seeds of the legacy readers' fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "pdflegacy/client/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(LegacyFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("pdflegacy/client/fuzz/corpus", tess::pdflegacy::client::fuzz::OneInput), 8u);
}
