// libFuzzer target: the archive packet stream reader and the signature-request link parser.
#include "pdf/client/fuzz/fuzz_entry.hpp"
#include "tests/fuzz/fuzz_support.hpp"

TESS_FUZZ_TARGET(tess::pdf::client::fuzz::OneInput)
