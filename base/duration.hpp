#pragma once
// Durations written the way the platform's other tools write them: "250ms", "1m", "1h30m".

#include <chrono>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tess {

// Parses a signed sequence of decimal numbers with optional fraction and a unit each
// (ns, us, µs, ms, s, m, h), e.g. "300ms", "-1.5h", "2h45m". "0" alone is allowed.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// The canonical text: "1h30m0s", "1m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

namespace json {
// A duration in JSON is a whole number of nanoseconds, as the platform writes it.
template <>
struct Codec<std::chrono::nanoseconds> {
  static void to(Json& j, std::chrono::nanoseconds v) { j = static_cast<std::int64_t>(v.count()); }
  static Result<void> from(const Json& j, std::chrono::nanoseconds& v) {
    std::int64_t n = 0;
    if (auto r = Codec<std::int64_t>::from(j, n); !r) return r;
    if (!j.is_null()) v = std::chrono::nanoseconds(n);
    return {};
  }
  static bool empty(std::chrono::nanoseconds v) { return v.count() == 0; }
};
}  // namespace json

}  // namespace tess
