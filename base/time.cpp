/*
 * Converts between instants, system clock values and RFC 3339 text. Instants are kept in UTC
 * seconds plus nanoseconds; the zone offset is added only when formatting and subtracted only when
 * parsing. FromSys and Parse both end in FromUnix, which brings the nanoseconds into range.
 * Divisions round down, so dates before 1970 split correctly.
 */
#include "base/time.hpp"

#include <cstdlib>

namespace tess {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Floor division for negative instants.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of operands with different signs is
  // one too high: -1 / 86400 gives 0, corrected to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly n decimal digits at pos; `out` is left untouched on failure.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec, std::int32_t offsetSeconds) {
  // Carries whole seconds out of nsec, which may be negative: (0, -1) becomes sec -1, nsec
  // 999'999'999.
  sec += floorDiv(nsec, 1'000'000'000);
  nsec -= floorDiv(nsec, 1'000'000'000) * 1'000'000'000;
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<std::int32_t>(nsec);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromSys(std::chrono::system_clock::time_point tp, std::int32_t offsetSeconds) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(floorDiv(ns, 1'000'000'000), ns - floorDiv(ns, 1'000'000'000) * 1'000'000'000, offsetSeconds);
}

std::chrono::system_clock::time_point Time::Sys() const {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(sec_) + nanoseconds(nsec_)));
}

std::string Time::Format() const {
  using namespace std::chrono;
  std::int64_t local = sec_ + offset_;
  std::int64_t days = floorDiv(local, kSecondsPerDay);
  // Within 0..86399 even for negative `local`, thanks to the floor. 1709296205 is day 19783 with
  // 45005 left, that is 12:30:05.
  std::int64_t rem = local - days * kSecondsPerDay;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rem / 3600,
                                (rem / 60) % 60, rem % 60);
  if (nsec_ != 0) {
    // Padded to nine digits first, so that leading zeros survive: 5 ns gives "000000005", and
    // 250'000'000 is trimmed to "25".
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    // The sign is written separately, so the split works on the magnitude: -19800 gives 330
    // minutes, "-05:30".
    int off = std::abs(offset_) / 60;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', off / 60, off % 60);
  }
  return out;
}

Result<Time> Time::Parse(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("parsing time \"{}\" as RFC 3339: {}", s, why));
  };
  int Y = 0, M = 0, D = 0, h = 0, m = 0, sec = 0;
  // The length test must precede the direct reads of s[4] to s[16]; digits() checks its own
  // bounds.
  if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad("not a date-time");
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // Catches what two digits allow but the calendar does not, such as month 13 or February 30.
  if (!ymd.ok()) return bad("day out of range");
  if (h > 23 || m > 59 || sec > 59) return bad("time of day out of range");
  size_t pos = 19;
  std::int64_t nsec = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0) return bad("empty fraction");
    // Scales to nanoseconds by padding to nine digits: ".25" becomes 250'000'000. Digits after the
    // ninth are accepted but dropped.
    for (size_t i = 0; i < 9; ++i) nsec = nsec * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad("bad zone offset");
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    // Sign, two digits, colon, two digits.
    pos += 6;
  } else {
    return bad("missing zone offset");
  }
  if (pos != s.size()) return bad("extra text");
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  // The fields are local time, so the offset is subtracted: 13:30:05+01:00 is 12:30:05 UTC.
  std::int64_t unix = days * kSecondsPerDay + h * 3600 + m * 60 + sec - offset;
  return FromUnix(unix, nsec, offset);
}

}  // namespace tess
