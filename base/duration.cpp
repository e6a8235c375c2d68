/*
 * Converts between duration text and whole nanoseconds. The parser consumes its input from the
 * front, one number and unit at a time, and adds the parts up as an unsigned magnitude, applying
 * the sign last. The formatter also works on the magnitude, choosing a single small unit below one
 * second and hours, minutes and seconds from there on. Magnitudes go up to 2^63, one more than the
 * largest positive duration, because the lowest negative one needs it.
 */
#include "base/duration.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tess {
namespace {

Err invalid(std::string_view orig) { return Err::text(fmt::format("time: invalid duration \"{}\"", orig)); }

// Leading decimal digits of s as an integer; false on overflow past 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before multiplying so that x * 10 cannot wrap. The second test below settles the last
    // digit: 9223372036854775808 passes, while the same number ending in 9 is refused.
    if (x > (std::uint64_t(1) << 63) / 10) return false;
    x = x * 10 + std::uint64_t(s[i] - '0');
    if (x > (std::uint64_t(1) << 63)) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Fraction digits: value and scale, ignoring digits past what fits.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Digits beyond the precision are still consumed, so that the unit is found right after them.
    // Kept digits raise scale with them: "25" gives x = 25 and scale = 100.
    if (overflow) continue;
    if (x > (std::numeric_limits<std::int64_t>::max() - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = x * 10 + std::uint64_t(s[i] - '0');
    if (y > (std::uint64_t(1) << 63)) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Returns the nanoseconds in one unit, or 0 for an unknown one; the caller must rule out 0 before
// dividing by it.
std::uint64_t unitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000ull * 1000 * 1000;
  if (u == "m") return 60ull * 1000 * 1000 * 1000;
  if (u == "h") return 3600ull * 1000 * 1000 * 1000;
  return 0;
}

// Writes v / 10^prec with the trailing zeros of the fraction removed; returns the integer part.
std::uint64_t fmtFrac(std::string& out, std::uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    unsigned digit = unsigned(v % 10);
    // Digits come from the right, so zeros are skipped until the first other digit and kept after
    // it: 1050 with prec 3 puts ".05" before the unit already in out and returns 1.
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), char('0' + digit));
    v /= 10;
  }
  if (print) out = "." + frac + out;
  return v;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" pass too. Other numbers need a unit, even "00".
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return fail(invalid(orig));
  while (!s.empty()) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return fail(invalid(orig));
    size_t before = s.size();
    if (!leadingInt(s, v)) return fail(invalid(orig));
    // A shorter s means digits were read, which v alone cannot tell, since it is 0 both for "0"
    // and for no digits.
    bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t b = s.size();
      leadingFraction(s, f, scale);
      post = b != s.size();
    }
    if (!pre && !post) return fail(invalid(orig));
    // The unit runs up to the next digit or dot, so in "1h-2m" it is "h-", which is unknown; a
    // sign is accepted only at the very front.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return fail(Err::text(fmt::format("time: missing unit in duration \"{}\"", orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = unitOf(u);
    if (unit == 0) return fail(Err::text(fmt::format("time: unknown unit \"{}\" in duration \"{}\"", u, orig)));
    // Dividing the limit avoids an overflowing product: for hours the largest whole number
    // accepted is 2562047.
    if (v > (std::uint64_t(1) << 63) / unit) return fail(invalid(orig));
    v *= unit;
    if (f > 0) {
      // In "0.5m" f is 5 and scale 10, giving 5 * 6000000000 = 30 seconds. Anything below a
      // nanosecond is cut off.
      v += std::uint64_t(double(f) * (double(unit) / scale));
      if (v > (std::uint64_t(1) << 63)) return fail(invalid(orig));
    }
    d += v;
    if (d > (std::uint64_t(1) << 63)) return fail(invalid(orig));
  }
  // Negated as unsigned: d may be 2^63, whose negation is the lowest duration.
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(std::uint64_t(0) - d));
  if (d > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return fail(invalid(orig));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d));
}

std::string FormatDuration(std::chrono::nanoseconds dur) {
  std::int64_t d = dur.count();
  if (d == 0) return "0s";
  bool neg = d < 0;
  // Negated as unsigned because the magnitude of the lowest duration, 2^63, does not fit the
  // signed type.
  std::uint64_t u = neg ? std::uint64_t(0) - std::uint64_t(d) : std::uint64_t(d);
  std::string out;
  if (u < 1000000000ull) {
    if (u < 1000) {
      out = fmt::format("{}ns", u);
    } else if (u < 1000000) {
      out = "\xC2\xB5s";
      u = fmtFrac(out, u, 3);
      out = fmt::format("{}", u) + out;
    } else {
      out = "ms";
      u = fmtFrac(out, u, 6);
      out = fmt::format("{}", u) + out;
    }
  } else {
    std::string secs = "s";
    // Splits off the fraction and leaves whole seconds in u: 1500000000 makes secs ".5s" and u 1.
    u = fmtFrac(secs, u, 9);
    secs = fmt::format("{}", u % 60) + secs;
    u /= 60;
    if (u > 0) {
      std::uint64_t mins = u % 60;
      std::uint64_t hours = u / 60;
      // Lower fields are written even when zero, so 90 minutes become "1h30m0s".
      out = hours > 0 ? fmt::format("{}h{}m{}", hours, mins, secs) : fmt::format("{}m{}", mins, secs);
    } else {
      out = secs;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace tess
