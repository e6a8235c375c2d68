// libFuzzer target: CHMED16A1 texts, signed prescription links, JWS and event logs.
#include "erx/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::erx::fuzz::OneInput)
