// libFuzzer target: document links and the key schemes of their fragments.
#include "pdf/links/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::pdf::links::fuzz::OneInput)
