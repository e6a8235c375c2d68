// The committed seeds of the decryption fuzz target, run as a plain test.
#include <gtest/gtest.h>

#include "claims/decryptor/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/corpus_replay.hpp"

TEST(DecryptorFuzzCorpus, EverySeedRunsCleanly) {
  EXPECT_GE(tess::fuzz::ReplayCorpus("claims/decryptor/fuzz/corpus", tess::claims::decryptor::fuzz::OneInput), 5u);
}
