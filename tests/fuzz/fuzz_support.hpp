#pragma once
// Shared pieces of the fuzz targets: silenced logs, the check that stops a run, and the
// libFuzzer entry points of a target whose whole work is one `OneInput(data, size)` function
// (the same function the target's corpus test replays the committed seeds through).
//
//   // foo_fuzz.cpp
//   #include "foo/fuzz/fuzz_entry.hpp"
//   TESS_FUZZ_TARGET(tess::foo::fuzz::OneInput)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "servicekit/log.hpp"

namespace tess::fuzz {

// Drops what is written.
class DiscardWriter final : public servicekit::log::Writer {
 public:
  void Write(std::string_view) override {}
};

// No log records and no console lines: records below the threshold are dropped before they are
// formatted, console lines go nowhere.
inline void Quiet() {
  namespace log = servicekit::log;
  auto sink = std::make_shared<DiscardWriter>();
  log::SetDefault(log::Logger(log::NewTextHandler(sink, {.level = log::LevelError + 4})));
  log::SetLineOutput(sink);
}

// A broken property stops the run where it broke.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tess::fuzz

#define TESS_FUZZ_TARGET(entry)                                                              \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                                       \
    ::tess::fuzz::Quiet();                                                                   \
    return 0;                                                                                \
  }                                                                                          \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {        \
    return entry(data, size);                                                                \
  }
