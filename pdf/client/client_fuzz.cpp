// libFuzzer target: the archive packet stream reader and the signature-request link parser.
#include "pdf/client/fuzz/fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tess::pdf::client::fuzz::OneInput(data, size);
}
