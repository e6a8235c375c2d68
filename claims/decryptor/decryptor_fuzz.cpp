// libFuzzer target: ECIES messages and encrypted claims.
#include "claims/decryptor/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::claims::decryptor::fuzz::OneInput)
