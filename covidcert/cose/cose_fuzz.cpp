// libFuzzer target: CBOR items and COSE_Sign1 messages.
#include "covidcert/cose/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::covidcert::cose::fuzz::OneInput)
