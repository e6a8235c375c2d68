// libFuzzer target: the archive packet stream reader and the signature-request link parser.
#include "pdf/client/fuzz/fuzz_entry.hpp"
#include "servicekit/log.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No log output: records below this threshold are dropped before they are formatted.
  namespace log = tess::servicekit::log;
  log::SetDefault(log::Logger(log::NewTextHandler(log::StderrWriter(), {.level = log::LevelError + 4})));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tess::pdf::client::fuzz::OneInput(data, size);
}
