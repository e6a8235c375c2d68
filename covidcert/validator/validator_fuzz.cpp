// libFuzzer target: the EU DGC schema check of certificate bodies.
#include "covidcert/validator/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::covidcert::validator::fuzz::OneInput)
