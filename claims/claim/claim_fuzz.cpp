// libFuzzer target: claim documents, their hashes and the canonical JSON writer.
#include "claims/claim/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::claims::claim::fuzz::OneInput)
