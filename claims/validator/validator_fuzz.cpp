// libFuzzer target: claim signatures, attached identity claims and the JSON Schema check.
#include "claims/validator/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::claims::validator::fuzz::OneInput)
