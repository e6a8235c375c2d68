// libFuzzer target: request keys in link fragments.
#include "cli/service/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::cli::service::fuzz::OneInput)
