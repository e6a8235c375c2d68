// Coverage feedback for libFuzzer from code built by GCC. GCC's -fsanitize-coverage=trace-pc
// calls __sanitizer_cov_trace_pc at every edge; this definition (linked ahead of libFuzzer's
// own, which only refuses the mode) hashes the caller's address into a table of 8-bit counters
// that libFuzzer reads as its coverage map.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {
constexpr size_t kCounters = 1 << 18;
uint8_t counters[kCounters];
[[gnu::constructor]] void registerCounters() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
}  // namespace

extern "C" [[gnu::no_sanitize_address]] void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 18)) & (kCounters - 1)]++;
}
