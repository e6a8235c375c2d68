// The committed seeds of the request keys' fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "cli/service/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(RequestKeysFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("cli/service/fuzz/corpus", tess::cli::service::fuzz::OneInput), 6u);
}
