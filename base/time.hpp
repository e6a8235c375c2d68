#pragma once
// A point in time as the platform's JSON carries it: an instant with nanoseconds and the zone
// offset it was written with. The default value is the zero time, 0001-01-01T00:00:00Z, which
// records leave out when a field is marked OmitZero (or OmitEmpty).
//
// JSON form: an RFC 3339 text with as many fraction digits as needed (none for whole
// seconds) and "Z" for a zero offset, e.g. "2024-03-01T12:30:05.25+01:00".

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tess {

class Time {
 public:
  // Seconds from 1970-01-01T00:00:00Z to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnix = -62135596800;

  Time() = default;  // the zero time

  static Time FromUnix(std::int64_t sec, std::int64_t nsec = 0, std::int32_t offsetSeconds = 0);
  static Time FromSys(std::chrono::system_clock::time_point tp, std::int32_t offsetSeconds = 0);
  // Parses an RFC 3339 date-time ("T" or "t", "Z", "z" or a ±hh:mm offset, optional fraction).
  static Result<Time> Parse(std::string_view text);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  std::int64_t Unix() const { return sec_; }
  std::int32_t Nanosecond() const { return nsec_; }
  std::int32_t OffsetSeconds() const { return offset_; }
  std::chrono::system_clock::time_point Sys() const;
  // The same instant with another zone offset.
  Time In(std::int32_t offsetSeconds) const { return FromUnix(sec_, nsec_, offsetSeconds); }

  // RFC 3339 with trailing fraction zeros dropped (the form of the JSON codec).
  std::string Format() const;

  // Same instant, whatever the offsets.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  // Order of instants.
  std::strong_ordering Compare(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  // Same instant written with the same offset.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  std::int64_t sec_ = kZeroUnix;  // seconds since the Unix epoch (UTC)
  std::int32_t nsec_ = 0;         // 0..999'999'999
  std::int32_t offset_ = 0;       // zone offset east of UTC, seconds
};

namespace json {
template <>
struct Codec<Time> {
  static void to(Json& j, const Time& v) { j = v.Format(); }
  static Result<void> from(const Json& j, Time& v) {
    if (j.is_null()) return {};
    if (!j.is_string()) return fail(fmt::format("json: cannot unmarshal {} into a time", typeName(j)));
    auto t = Time::Parse(j.get_ref<const std::string&>());
    if (!t) return fail(t.error());
    v = *t;
    return {};
  }
  static bool empty(const Time& v) { return v.IsZero(); }
};
}  // namespace json

}  // namespace tess
