/*
 * Parses, stores and prints the values of command-line flags. Registration on a FlagSet goes
 * through reg, which writes the default into the target variable, and then add, which refuses
 * clashing names and records the default's text. Later, Set picks a parser by the flag's kind,
 * writes through the same pointer and marks the flag as changed; ValueString and the typed getters
 * read back through that pointer. List flags depend on the mark: the first successful Set drops
 * the default, later ones append. Bad input comes back as a Result error, whereas a bad
 * registration throws.
 */
#include "cli/shell/flags.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::shell {
namespace {

// Callers pass the whole argument, sign included, so the message shows the text as it was given.
Err syntaxError(std::string_view fn, std::string_view s) {
  return Err::text(fmt::format("strconv.{}: parsing {}: invalid syntax", fn, GoQuote(s)));
}
Err rangeError(std::string_view fn, std::string_view s) {
  return Err::text(fmt::format("strconv.{}: parsing {}: value out of range", fn, GoQuote(s)));
}

// Splits a list flag's value as a one-line CSV record: fields at commas, "..." quoting with "" inside.
Result<std::vector<std::string>> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  // An empty value means no fields, not one empty field. As the first occurrence of a StringSlice
  // flag it therefore empties the list, and as a later one it adds nothing.
  if (s.empty()) return out;
  std::string cur;
  size_t i = 0;
  while (true) {
    cur.clear();
    // A quote opens a quoted field only as the field's first character. The value a,"b,c" gives
    // the two fields a and b,c because commas inside the quotes are plain text.
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            cur += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        cur += s[i++];
      }
      // After the closing quote only a comma or the end may follow, so "a"b fails just as an
      // unclosed "a does.
      if (!closed || (i < s.size() && s[i] != ',')) return fail("parse error on line 1: extraneous or missing \" in quoted-field");
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') return fail("parse error on line 1: bare \" in non-quoted-field");
        cur += s[i++];
      }
    }
    out.push_back(cur);
    // The end is tested before the comma is skipped. With "a," the loop therefore runs once more
    // at the end of the text and adds an empty second field.
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return out;
}

// For display only: elements are not quoted, so the list holding "a,b" and "c" prints as [a,b,c]
// and cannot be split back reliably. An empty list prints as [], which DefaultIsZero relies on.
std::string joinSlice(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += v[i];
  }
  return out + "]";
}

// Digits of an integer literal in Go's base-0 form; false on bad syntax. Sets overflow on overflow.
bool parseUnsignedBase0(std::string_view s, std::uint64_t& v, bool& overflow) {
  // Both outputs are set before the first return, so callers may pass uninitialised variables. The
  // value in v counts only when the result is true and overflow is false.
  overflow = false;
  v = 0;
  if (s.empty()) return false;
  unsigned base = 10;
  bool prefixed = false;
  // A lone "0" is too short for this branch and stays decimal, while "010" is read as octal and
  // gives 8.
  if (s.size() >= 2 && s[0] == '0') {
    char c = char(s[1] | 0x20);
    if (c == 'x') base = 16, prefixed = true;
    else if (c == 'o') base = 8, prefixed = true;
    else if (c == 'b') base = 2, prefixed = true;
    else base = 8;
  }
  // Only the two-character prefixes are cut off. The plain leading 0 of an octal literal stays in
  // and is read as a digit of value zero.
  if (prefixed) s.remove_prefix(2);
  bool sawDigit = false;
  char prev = prefixed ? '_' : '0';  // an underscore may follow a base prefix
  bool underscores = false;
  for (char ch : s) {
    if (ch == '_') {
      if (prev == '_' && !(prefixed && !sawDigit)) return false;
      underscores = true;
      prev = '_';
      continue;
    }
    unsigned d;
    if (ch >= '0' && ch <= '9') d = unsigned(ch - '0');
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') d = unsigned((ch | 0x20) - 'a' + 10);
    else return false;
    // Letters map to 10 through 35 whatever the base, and this check rejects those too large for
    // it: g is 16 and fails even in hexadecimal.
    if (d >= base) return false;
    sawDigit = true;
    prev = ch;
    // Scanning goes on after an overflow so that bad syntax further along still wins: a number
    // that is too long and ends in x is a syntax error, not a range error.
    if (!overflow) {
      // Tests for overflow without causing it. In base 10 with v = 1844674407370955161, digit 5
      // gives the limit 1844674407370955161 and still fits, reaching the largest 64-bit value;
      // digit 6 gives the limit 1844674407370955160 and overflows.
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) overflow = true;
      else v = v * base + d;
    }
  }
  // Rejects a bare prefix such as "0x" and a trailing underscore such as "1_".
  if (!sawDigit || prev == '_') return false;
  (void)underscores;
  return true;
}

}  // namespace

std::string GoQuote(std::string_view s) { return servicekit::log::Quote(s); }

Result<bool> ParseBool(std::string_view s) {
  // Only these exact spellings count; "tRUE" and "yes" are syntax errors.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return fail(syntaxError("ParseBool", s));
}

Result<std::int64_t> ParseInt(std::string_view s) {
  // The sign is cut from a copy of the view, since the error messages need s intact.
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t v;
  bool overflow;
  if (!parseUnsignedBase0(digits, v, overflow)) return fail(syntaxError("ParseInt", s));
  // The magnitude 2^63 is allowed only with a minus sign, because the negative range reaches one
  // further than the positive one.
  const std::uint64_t limit = std::uint64_t(1) << 63;
  if (overflow || (!neg && v >= limit) || (neg && v > limit)) return fail(rangeError("ParseInt", s));
  // Negating while still unsigned avoids signed overflow for the smallest value: 0 - 2^63 wraps to
  // 2^63, which converts to the int64 minimum.
  return neg ? std::int64_t(0 - v) : std::int64_t(v);
}

Result<std::uint64_t> ParseUint(std::string_view s) {
  std::uint64_t v;
  bool overflow;
  // No sign is stripped here, so "+5" and "-5" both fail as syntax errors.
  if (!parseUnsignedBase0(s, v, overflow)) return fail(syntaxError("ParseUint", s));
  if (overflow) return fail(rangeError("ParseUint", s));
  return v;
}

Result<double> ParseFloat(std::string_view s) {
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  std::string lower;
  for (char c : t) lower += char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::string clean;  // underscores are allowed between digits
  for (char c : t) {
    if (c != '_') clean += c;
  }
  // The accepted words for infinity and NaN have returned by now. Any other text with an i or n is
  // refused here, since "in_f" would turn into "inf" once its underscore is dropped, and
  // from_chars would accept that.
  if (clean.empty() || lower.find_first_of("in") != std::string::npos) return fail(syntaxError("ParseFloat", s));
  double v = 0;
  const char* b = clean.data();
  const char* e = b + clean.size();
  std::chars_format fmtKind = std::chars_format::general;
  // from_chars does not take the 0x prefix in hex mode, so it is skipped: "0x1p4" is parsed as 1p4
  // and gives 16. A bare "0x" stays in general mode and fails below because the x is left over.
  if (clean.size() > 2 && clean[0] == '0' && (clean[1] | 0x20) == 'x') {
    b += 2;
    fmtKind = std::chars_format::hex;
  }
  auto [ptr, ec] = std::from_chars(b, e, v, fmtKind);
  if (ec == std::errc::result_out_of_range) return fail(rangeError("ParseFloat", s));
  // from_chars stops quietly at the first character it cannot use, so the end pointer must be
  // checked too; otherwise "1.5x" would pass as 1.5.
  if (ec != std::errc() || ptr != e) return fail(syntaxError("ParseFloat", s));
  return neg ? -v : v;
}

// The kind must match the pointer type held in target, as Set picks the alternative by kind and
// std::get throws on a mismatch. The registration methods of FlagSet pair them correctly.
Flag::Flag(std::string name, std::string shorthand, std::string usage, FlagKind kind, Target target)
    : name_(std::move(name)), shorthand_(std::move(shorthand)), usage_(std::move(usage)), kind_(kind), target_(target) {}

std::string Flag::TypeName() const {
  switch (kind_) {
    case FlagKind::Bool: return "";
    case FlagKind::String: return "string";
    case FlagKind::Int: return "int";
    case FlagKind::Uint: return "uint";
    case FlagKind::Float: return "float";
    case FlagKind::Duration: return "duration";
    case FlagKind::Count: return "count";
    case FlagKind::StringSlice: return "strings";
    case FlagKind::StringArray: return "stringArray";
  }
  return "";
}

std::string Flag::NoOptDefVal() const {
  if (kind_ == FlagKind::Bool) return "true";
  if (kind_ == FlagKind::Count) return "+1";
  return "";
}

// Compares the text that add recorded, not the current value, so the answer stays the same after
// Set. The literals must keep matching what ValueString prints for each kind.
bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::Bool: return defValue_ == "false";
    case FlagKind::String: return defValue_.empty();
    case FlagKind::Duration: return defValue_ == "0s";
    case FlagKind::StringSlice:
    case FlagKind::StringArray: return defValue_ == "[]";
    default: return defValue_ == "0";
  }
}

std::string Flag::ValueString() const {
  // The format follows the pointer type rather than the kind, so Int and Count print alike, as do
  // StringSlice and StringArray. The last branch serves the integers and double.
  return std::visit(
      [](auto* p) -> std::string {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>) return *p ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return *p;
        else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) return FormatDuration(*p);
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) return joinSlice(*p);
        else return fmt::format("{}", *p);
      },
      target_);
}

std::string Flag::DisplayName() const {
  if (shorthand_.empty()) return "--" + name_;
  return "-" + shorthand_ + ", --" + name_;
}

Result<void> Flag::Set(std::string_view value) {
  // Each case that can fail parses fully before it touches the variable, so an error leaves both
  // the old value and changed_ as they were.
  switch (kind_) {
    case FlagKind::Bool: {
      auto v = ParseBool(value);
      if (!v) return fail(v.error());
      *std::get<bool*>(target_) = *v;
      break;
    }
    case FlagKind::String: *std::get<std::string*>(target_) = std::string(value); break;
    case FlagKind::Int: {
      auto v = ParseInt(value);
      if (!v) return fail(v.error());
      *std::get<std::int64_t*>(target_) = *v;
      break;
    }
    case FlagKind::Uint: {
      auto v = ParseUint(value);
      if (!v) return fail(v.error());
      *std::get<std::uint64_t*>(target_) = *v;
      break;
    }
    // An overlong number such as 1e999 already fails in ParseFloat. What the finiteness check
    // stops is infinity or NaN written out as words, which ParseFloat accepts.
    case FlagKind::Float: {
      auto v = ParseFloat(value);
      if (!v) return fail(v.error());
      // No coordinate, height or size is NaN or infinite.
      if (!std::isfinite(*v)) return fail("not a finite number");
      *std::get<double*>(target_) = *v;
      break;
    }
    case FlagKind::Duration: {
      auto v = ParseDuration(value);
      if (!v) return fail(v.error());
      *std::get<std::chrono::nanoseconds*>(target_) = *v;
      break;
    }
    case FlagKind::Count: {
      auto* p = std::get<std::int64_t*>(target_);
      // The text "+1", which NoOptDefVal supplies for counters, adds one to the current count. Any
      // other number replaces it, so "1" sets the count to 1.
      if (value == "+1") {
        // The count stays at its maximum, since incrementing past it would be signed overflow.
        if (*p < std::numeric_limits<std::int64_t>::max()) ++*p;
      } else {
        auto v = ParseInt(value);
        if (!v) return fail(v.error());
        *p = *v;
      }
      break;
    }
    case FlagKind::StringSlice: {
      auto v = splitCSV(value);
      if (!v) return fail(v.error());
      auto* p = std::get<std::vector<std::string>*>(target_);
      // Must run before changed_ is set at the end of this method. With default [x], setting "a,b"
      // and then "c" leaves a, b, c.
      if (!changed_) p->clear();  // the first occurrence replaces the default
      p->insert(p->end(), v->begin(), v->end());
      break;
    }
    case FlagKind::StringArray: {
      auto* p = std::get<std::vector<std::string>*>(target_);
      if (!changed_) p->clear();  // the first occurrence replaces the default
      p->emplace_back(value);
      break;
    }
  }
  changed_ = true;
  return {};
}

// Takes ownership of the flag. When it throws, the set is unchanged, but reg has already written
// the default into the caller's variable.
Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  if (Lookup(f->Name()) != nullptr) throw std::logic_error("flag redefined: " + f->Name());
  if (!f->Shorthand().empty() && LookupShort(f->Shorthand()) != nullptr) {
    throw std::logic_error("unable to redefine shorthand " + f->Shorthand() + " for flag " + f->Name());
  }
  if (f->Shorthand().size() > 1) throw std::logic_error("shorthand is more than one ASCII character: " + f->Shorthand());
  // The default's text is taken from the variable, so reg must have stored the default first.
  // Later calls to Set do not alter this text.
  f->defValue_ = f->ValueString();
  flags_.push_back(std::move(f));
  // The reference stays valid as more flags are added, because growing the vector moves the owning
  // pointers and not the flags themselves.
  return *flags_.back();
}

// T is deduced from both target and def, so the two must agree exactly. Being defined here, the
// template can be instantiated only by the registration methods in this source.
template <typename T>
Flag& FlagSet::reg(FlagKind kind, std::string name, std::string shorthand, std::string usage, T* target, T def) {
  auto f = std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), kind, target);
  // Without a caller's variable the flag points into its own owned_ member. That pointer holds
  // only while the flag stays at its address and owned_ keeps the same alternative, which is why
  // flags are heap-allocated and not copyable.
  if (target == nullptr) {
    f->owned_ = T{};
    target = &std::get<T>(f->owned_);
    f->target_ = target;
  }
  *target = std::move(def);
  return add(std::move(f));
}

Flag& FlagSet::Bool(std::string name, std::string shorthand, bool* target, bool def, std::string usage) {
  return reg(FlagKind::Bool, std::move(name), std::move(shorthand), std::move(usage), target, def);
}
Flag& FlagSet::String(std::string name, std::string shorthand, std::string* target, std::string def,
                      std::string usage) {
  return reg(FlagKind::String, std::move(name), std::move(shorthand), std::move(usage), target, std::move(def));
}
Flag& FlagSet::Int(std::string name, std::string shorthand, std::int64_t* target, std::int64_t def,
                   std::string usage) {
  return reg(FlagKind::Int, std::move(name), std::move(shorthand), std::move(usage), target, def);
}
Flag& FlagSet::Uint(std::string name, std::string shorthand, std::uint64_t* target, std::uint64_t def,
                    std::string usage) {
  return reg(FlagKind::Uint, std::move(name), std::move(shorthand), std::move(usage), target, def);
}
Flag& FlagSet::Float(std::string name, std::string shorthand, double* target, double def, std::string usage) {
  return reg(FlagKind::Float, std::move(name), std::move(shorthand), std::move(usage), target, def);
}
Flag& FlagSet::Duration(std::string name, std::string shorthand, std::chrono::nanoseconds* target,
                        std::chrono::nanoseconds def, std::string usage) {
  return reg(FlagKind::Duration, std::move(name), std::move(shorthand), std::move(usage), target, def);
}
Flag& FlagSet::Count(std::string name, std::string shorthand, std::int64_t* target, std::string usage) {
  // The explicit std::int64_t{0} is needed: a plain 0 would make T deduce as int and conflict with
  // the pointer type.
  return reg(FlagKind::Count, std::move(name), std::move(shorthand), std::move(usage), target, std::int64_t{0});
}
Flag& FlagSet::StringSlice(std::string name, std::string shorthand, std::vector<std::string>* target,
                           std::vector<std::string> def, std::string usage) {
  return reg(FlagKind::StringSlice, std::move(name), std::move(shorthand), std::move(usage), target, std::move(def));
}
Flag& FlagSet::StringArray(std::string name, std::string shorthand, std::vector<std::string>* target,
                           std::vector<std::string> def, std::string usage) {
  return reg(FlagKind::StringArray, std::move(name), std::move(shorthand), std::move(usage), target, std::move(def));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(std::string_view shorthand) const {
  // Without this check an empty shorthand would match the first flag that has none.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<const Flag*> FlagSet::Sorted() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  // Names are unique within a set, so the unstable sort still gives one definite order.
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return out;
}

namespace {
// Returns a copy of the current value, which is the default until Set succeeds.
template <typename T>
Result<T> getTyped(const FlagSet& fs, std::string_view name, std::string_view typeName) {
  Flag* f = fs.Lookup(name);
  if (f == nullptr) return fail(fmt::format("flag accessed but not defined: {}", name));
  // Matches on storage type, not kind, so GetInt also reads counters and GetStringSlice also reads
  // StringArray flags.
  if (auto* p = std::get_if<T*>(&f->target())) return **p;
  // TypeName is empty for booleans, so the message spells out "bool" itself.
  return fail(fmt::format("trying to get {} value of flag of type {}", typeName,
                          f->TypeName().empty() ? "bool" : f->TypeName()));
}
}  // namespace

Result<std::string> FlagSet::GetString(std::string_view name) const {
  return getTyped<std::string>(*this, name, "string");
}
Result<bool> FlagSet::GetBool(std::string_view name) const { return getTyped<bool>(*this, name, "bool"); }
Result<std::int64_t> FlagSet::GetInt(std::string_view name) const {
  return getTyped<std::int64_t>(*this, name, "int");
}
Result<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  return getTyped<std::vector<std::string>>(*this, name, "stringSlice");
}

}  // namespace tess::cli::shell
