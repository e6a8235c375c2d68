// libFuzzer target: the legacy reader, the archive's packet stream, archive links and the
// legacy file cipher.
#include "pdflegacy/client/fuzz/fuzz_entry.hpp"

TESS_FUZZ_TARGET(tess::pdflegacy::client::fuzz::OneInput)
