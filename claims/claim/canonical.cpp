/*
 * Turns a JSON value into one fixed byte sequence, so that equal values give equal hashes.
 * WriteCanonical starts a recursive walk that appends to a single string, with separate writers
 * for strings, integral doubles and other doubles. The first failure stops the walk and is
 * returned, and the partly written text is dropped. A change to the output format changes the
 * hashes computed over it.
 */
#include "claims/claim/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tess::claims::claim {
namespace {

// Serves member names as well as string values, so both follow the same escaping. On failure out
// keeps what was already appended; the caller must discard it.
Result<void> writeString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Non-ASCII characters are copied unescaped, and the index moves on by the whole sequence so
      // that no continuation byte is taken for a new character.
      const size_t n = utf8::SequenceLength(s, i);
      if (n == 0) return fail(fmt::format("json: invalid UTF-8 in string at byte {}", i));
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u00{:02X}", c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return {};
}

// The exact decimal digits of an integral double of any size.
std::string integralDigits(double d) {
  const bool negative = d < 0;
  double a = std::fabs(d);
  // Below 2^63 the cast to int64 is exact for an integral double. Testing v against 0 also covers
  // negative zero, which is written "0" without a sign.
  if (a < 9223372036854775808.0) {
    const auto v = static_cast<std::int64_t>(a);
    return v == 0 ? "0" : (negative ? "-" : "") + std::to_string(v);
  }
  // a = m * 2^e with a 53-bit integer m and e > 0.
  int e = 0;
  // frexp gives a fraction in [0.5, 1); scaled by 2^53 it is an exact integer, as a double has 53
  // significant bits. For 2^63 the fraction is 0.5 and e is 64, so m becomes 2^52 and e becomes
  // 11.
  const double frac = std::frexp(a, &e);
  auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  e -= 53;
  std::vector<int> digits;  // little-endian decimal digits
  for (; m > 0; m /= 10) digits.push_back(static_cast<int>(m % 10));
  // Each pass doubles the decimal number in place, so e passes multiply it by 2^e. A doubled digit
  // plus carry is at most 19, so the carry is 0 or 1 and a pass adds at most one digit.
  for (int k = 0; k < e; ++k) {
    int carry = 0;
    for (int& dg : digits) {
      const int v = dg * 2 + carry;
      dg = v % 10;
      carry = v / 10;
    }
    if (carry) digits.push_back(carry);
  }
  std::string out = negative ? "-" : "";
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += static_cast<char>('0' + *it);
  return out;
}

// Shortest round-trip digits, written as d.dddE<exp>.
std::string scientific(double d) {
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
  // out and res.ec is not read.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));  // e.g. "-2.5e-07", "5e-01"
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const size_t epos = s.find('e');
  std::string mantissa(s.substr(0, epos));
  // Without its point the mantissa is digits only: "2.5" becomes "25" and is written "2." and "5",
  // while "5" has no second digit and gets a "0", giving "5.0".
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  int exponent = 0;
  std::string_view es = s.substr(epos + 1);
  // from_chars accepts a leading minus but not a plus. Reading the exponent as a number also drops
  // its padding, so "-07" is written as -7.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exponent);
  out += mantissa[0];
  out += '.';
  out += mantissa.size() > 1 ? mantissa.substr(1) : "0";
  out += 'E';
  out += std::to_string(exponent);
  return out;
}

// The outermost value has depth 0 and each array or object adds one. The limit keeps deeply nested
// input from exhausting the stack.
Result<void> writeValue(std::string& out, const json::Json& v, int depth) {
  if (depth > json::MaxDepth) return fail(fmt::format("json: nested deeper than {} levels", json::MaxDepth));
  switch (v.type()) {
    case json::Json::value_t::null: out += "null"; return {};
    case json::Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    case json::Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return {};
    case json::Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return {};
    case json::Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return fail(fmt::format("json: unsupported value: {}", d));
      // A double holding 5.0 is written "5", the same text as the integer 5, so the stored number
      // type does not affect the hash here.
      out += d == std::trunc(d) ? integralDigits(d) : scientific(d);
      return {};
    }
    case json::Json::value_t::string: return writeString(out, v.get_ref<const std::string&>());
    case json::Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto r = writeValue(out, e, depth + 1); !r) return r;
      }
      out += ']';
      return {};
    }
    case json::Json::value_t::object: {
      // Holds views of the names and pointers to the values inside v, so sorting copies no member;
      // v must stay unchanged while the list is in use.
      std::vector<std::pair<std::string_view, const json::Json*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      // std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [k, e] : members) {
        if (!first) out += ',';
        first = false;
        if (auto r = writeString(out, k); !r) return r;
        out += ':';
        if (auto r = writeValue(out, *e, depth + 1); !r) return r;
      }
      out += '}';
      return {};
    }
    default: return fail("json: unsupported value");
  }
}

}  // namespace

Result<std::string> WriteCanonical(const json::Json& value) {
  std::string out;
  if (auto r = writeValue(out, value, 0); !r) return fail(r.error());
  return out;
}

}  // namespace tess::claims::claim
