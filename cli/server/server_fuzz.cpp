// libFuzzer target: the server's request-target and query decoding and its multipart reader.
#include "cli/server/fuzz/fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tess::cli::server::fuzz::OneInput(data, size);
}
