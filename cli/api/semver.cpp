/*
 * Parses versions and constraint texts and decides whether a version satisfies a constraint.
 * ParseVersion and parsePrim both go through parseLoose, the first refusing wildcards and the
 * second accepting them. Constraints::Parse builds a list of alternatives, each a list of
 * primitives that must all hold, and Check hands them one by one to checkPrim. There each operator
 * comes down to Compare calls against one or two bounds, so the precedence rules live in Compare
 * and compareIds alone.
 */
#include "cli/api/semver.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace tess::cli::api::semver {

namespace {

// An empty text is not a number here, which is what makes number() refuse the gap in "1..2". The
// lambda takes unsigned char because std::isdigit is undefined for negative values.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Walks the dot-separated identifiers and refuses an empty one, so "a..b" and a trailing dot both
// fail.
bool validIdentifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (unsigned char c : id)
      if (std::isalnum(c) == 0 && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// from_chars stops at the first character it can't use, so the end pointer is checked to refuse
// "1a". A value that doesn't fit in 64 bits fails through ec.
Result<std::uint64_t> number(std::string_view s, std::string_view whole) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (!isDigits(s) || ec != std::errc() || p != s.data() + s.size())
    return fail(fmt::format("invalid semantic version: {}", whole));
  return n;
}

bool isWildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

// Parses a version that may hold wildcards; `fixed` receives the count of given parts.
Result<Version> parseLoose(std::string_view text, int& fixed, bool allowWildcards) {
  std::string_view s = text;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  Version v;
  v.original = std::string(text);
  // Metadata comes off before the pre-release, since it may itself hold a dash: "1.0.0+a-b" has no
  // pre-release part.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.metadata = std::string(s.substr(plus + 1));
    if (!validIdentifiers(v.metadata)) return fail(fmt::format("invalid semantic version: {}", text));
    s = s.substr(0, plus);
  }
  // The first dash splits, so "1.2.3-rc-1" has the pre-release "rc-1".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.prerelease = std::string(s.substr(dash + 1));
    if (!validIdentifiers(v.prerelease)) return fail(fmt::format("invalid semantic version: {}", text));
    s = s.substr(0, dash);
  }
  std::string_view parts[3];
  int count = 0;
  while (true) {
    if (count == 3) return fail(fmt::format("invalid semantic version: {}", text));
    auto dot = s.find('.');
    parts[count++] = s.substr(0, dot);
    if (dot == std::string_view::npos) break;
    s = s.substr(dot + 1);
  }
  fixed = 0;
  bool wild = false;
  // Wildcard and missing parts keep their zero: "1.x" becomes 1.0.0 with fixed 1, and checkPrim
  // takes that as the lower end of the range.
  std::uint64_t* dst[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < count; ++i) {
    if (isWildcard(parts[i])) {
      if (!allowWildcards) return fail(fmt::format("invalid semantic version: {}", text));
      wild = true;
      continue;
    }
    if (wild) return fail(fmt::format("invalid semantic version: {}", text));  // "1.x.3"
    auto n = number(parts[i], text);
    if (!n) return fail(n.error());
    *dst[i] = *n;
    ++fixed;
  }
  // A pre-release needs all three numbers, so "1.2-rc" fails. checkPrim can therefore count on
  // fixed being 3 whenever a primitive has a pre-release.
  if (fixed < 3 && !v.prerelease.empty()) return fail(fmt::format("invalid semantic version: {}", text));
  return v;
}

int compareIds(std::string_view a, std::string_view b) {
  // Pre-release precedence: identifiers compared left to right; numeric ones numerically and
  // lower than alphanumeric ones; a longer list wins when all before are equal.
  std::size_t ia = 0, ib = 0;
  while (true) {
    if (ia > a.size() && ib > b.size()) return 0;
    if (ia > a.size()) return -1;
    if (ib > b.size()) return 1;
    auto da = a.find('.', ia), db = b.find('.', ib);
    std::string_view x = a.substr(ia, da == std::string_view::npos ? std::string_view::npos : da - ia);
    std::string_view y = b.substr(ib, db == std::string_view::npos ? std::string_view::npos : db - ib);
    bool nx = isDigits(x), ny = isDigits(y);
    int c = 0;
    if (nx && ny) {
      // Digit runs are compared by length and then as text, so 2 comes before 11 and a long run
      // can't overflow.
      c = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
    } else if (nx) {
      c = -1;
    } else if (ny) {
      c = 1;
    } else {
      c = x.compare(y);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    // An index beyond size() marks a used-up list. For "alpha" against "alpha.1" both indexes
    // become 6, which is past the end of the first (size 5) but not of the second (size 7), so the
    // next round returns -1.
    ia = da == std::string_view::npos ? a.size() + 1 : da + 1;
    ib = db == std::string_view::npos ? b.size() + 1 : db + 1;
  }
}

Version make(std::uint64_t ma, std::uint64_t mi, std::uint64_t pa) {
  Version v;
  v.major = ma;
  v.minor = mi;
  v.patch = pa;
  return v;
}

// The lowest version above the wildcard range of a prim with `fixed` parts (fixed 1..2).
Version upperOf(const Version& c, int fixed) {
  // Gives 2.0.0 for "1.x" and 1.3.0 for "1.2.x". Callers settle fixed 0 beforehand, because a full
  // wildcard has no upper end.
  if (fixed <= 1) return make(c.major + 1, 0, 0);
  return make(c.major, c.minor + 1, 0);
}

using Prim = Constraints::Prim;
using Op = Constraints::Op;

bool checkPrim(const Prim& p, const Version& v) {
  // Runs before the operator is looked at, so 1.14.0-rc.1 fails even "*" and "!=1.0.0". As a group
  // needs all its primitives, one without a pre-release is enough to refuse such a version.
  if (!v.prerelease.empty() && p.v.prerelease.empty()) return false;
  // The bound for partial versions; with all three parts given, p.v is used instead so that its
  // pre-release counts.
  const Version lower = make(p.v.major, p.v.minor, p.v.patch);
  auto ge = [&](const Version& x) { return Compare(v, x) >= 0; };
  auto lt = [&](const Version& x) { return Compare(v, x) < 0; };
  switch (p.op) {
    case Op::Eq:
    case Op::Ne: {
      // An exact version is compared directly, a full wildcard matches, and a partial one is a
      // half-open range: "1.13.x" means >=1.13.0 and <1.14.0. Ne is the exact opposite.
      bool in = p.fixed == 3 ? Compare(v, p.v) == 0 : p.fixed == 0 ? true : (ge(lower) && lt(upperOf(p.v, p.fixed)));
      return p.op == Op::Eq ? in : !in;
    }
    case Op::Gt:
      if (p.fixed == 3) return Compare(v, p.v) > 0;
      if (p.fixed == 0) return false;
      // Above a partial version means above its whole range: ">1.2" starts at 1.3.0 and refuses
      // 1.2.9.
      return ge(upperOf(p.v, p.fixed));
    case Op::Ge:
      return p.fixed == 3 ? Compare(v, p.v) >= 0 : ge(lower);
    case Op::Lt:
      return p.fixed == 3 ? Compare(v, p.v) < 0 : lt(lower);
    case Op::Le:
      if (p.fixed == 3) return Compare(v, p.v) <= 0;
      if (p.fixed == 0) return true;
      // The whole range is included, so "<=1.13" accepts 1.13.5 and stops below 1.14.0.
      return lt(upperOf(p.v, p.fixed));
    case Op::Tilde: {
      if (Compare(v, p.fixed == 3 ? p.v : lower) < 0) return false;
      Version up = p.fixed <= 1 ? make(p.v.major + 1, 0, 0) : make(p.v.major, p.v.minor + 1, 0);
      return lt(up);
    }
    case Op::Caret: {
      if (Compare(v, p.fixed == 3 ? p.v : lower) < 0) return false;
      Version up;
      // The leftmost non-zero part must stay the same: ^1.2.3 ends below 2.0.0, ^0.2.3 below 0.3.0
      // and ^0.0.3 below 0.0.4. The tests on fixed keep missing parts open, so ^0 ends below 1.0.0
      // and ^0.0 below 0.1.0.
      if (p.v.major > 0 || p.fixed <= 1)
        up = make(p.v.major + 1, 0, 0);
      else if (p.v.minor > 0 || p.fixed == 2)
        up = make(0, p.v.minor + 1, 0);
      else
        up = make(0, 0, p.v.patch + 1);
      return lt(up);
    }
  }
  return false;
}

Result<Prim> parsePrim(std::string_view tok, std::string_view whole) {
  Prim p;
  // The first match wins, so two-character operators must stand before their one-character
  // prefixes. With ">" ahead of ">=", the text ">=1.2" would leave "=1.2", which does not parse.
  static constexpr std::pair<std::string_view, Op> ops[] = {
      {"!=", Op::Ne}, {">=", Op::Ge}, {"=>", Op::Ge}, {"<=", Op::Le}, {"=<", Op::Le}, {">", Op::Gt},
      {"<", Op::Lt},  {"=", Op::Eq},  {"~>", Op::Tilde}, {"~", Op::Tilde}, {"^", Op::Caret}};
  for (auto [text, op] : ops) {
    if (tok.starts_with(text)) {
      p.op = op;
      tok.remove_prefix(text.size());
      break;
    }
  }
  // Catches an operator with nothing after it. A token without an operator keeps the default Eq,
  // so "1.13" means 1.13.x.
  if (tok.empty()) return fail(fmt::format("improper constraint: {}", whole));
  auto v = parseLoose(tok, p.fixed, true);
  if (!v) return fail(fmt::format("improper constraint: {}", whole));
  p.v = *v;
  return p;
}

// The dash is left out of the set, so the middle of a hyphen range stays a token of its own.
bool isOperatorOnly(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::string_view("=<>!~^").find(c) != std::string_view::npos; });
}

}  // namespace

// Built from the parsed parts and not from the original text, so "v1.2" prints as 1.2.0.
std::string Version::String() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!prerelease.empty()) s += "-" + prerelease;
  if (!metadata.empty()) s += "+" + metadata;
  return s;
}

Result<Version> ParseVersion(std::string_view text) {
  int fixed = 0;
  if (text.empty()) return fail("invalid semantic version: empty");
  return parseLoose(text, fixed, false);
}

int Compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // With equal numbers a release ranks above its pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() && b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  return compareIds(a.prerelease, b.prerelease);
}

Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints c;
  c.text_ = std::string(text);
  std::string_view rest = text;
  while (true) {
    auto bar = rest.find("||");
    std::string group(rest.substr(0, bar));
    // Commas turn into blanks so that both ways of joining go through the same splitting.
    for (char& ch : group)
      if (ch == ',') ch = ' ';
    // Tokens split at blanks; an operator standing alone joins the next token.
    std::vector<std::string> toks;
    std::size_t i = 0;
    while (i < group.size()) {
      while (i < group.size() && std::isspace(static_cast<unsigned char>(group[i]))) ++i;
      std::size_t j = i;
      while (j < group.size() && !std::isspace(static_cast<unsigned char>(group[j]))) ++j;
      if (j > i) toks.emplace_back(group.substr(i, j - i));
      i = j;
    }
    std::vector<std::string> merged;
    for (std::size_t k = 0; k < toks.size(); ++k) {
      // Joins ">=" and "1.2" into ">=1.2". An operator at the end has no partner, stays alone and
      // fails in parsePrim.
      if (isOperatorOnly(toks[k]) && k + 1 < toks.size()) {
        merged.push_back(toks[k] + toks[k + 1]);
        ++k;
      } else {
        merged.push_back(toks[k]);
      }
    }
    std::vector<Prim> all;
    for (std::size_t k = 0; k < merged.size(); ++k) {
      if (k + 2 < merged.size() && merged[k + 1] == "-") {  // hyphen range
        auto lo = parsePrim(merged[k], text);
        auto hi = parsePrim(merged[k + 2], text);
        // Eq is what parsePrim gives a bare version, so this refuses ends such as ">1.0 - 2.0".
        if (!lo || !hi || lo->op != Op::Eq || hi->op != Op::Eq) return fail(fmt::format("improper constraint: {}", text));
        lo->op = Op::Ge;
        hi->op = Op::Le;
        all.push_back(*lo);
        all.push_back(*hi);
        // Skips the dash and the upper end; the loop's own step moves past the lower one.
        k += 2;
        continue;
      }
      auto p = parsePrim(merged[k], text);
      if (!p) return fail(p.error());
      all.push_back(*p);
    }
    // Each alternative needs at least one primitive, which refuses an empty text and "||".
    if (all.empty()) return fail(fmt::format("improper constraint: {}", text));
    c.any_.push_back(std::move(all));
    if (bar == std::string_view::npos) break;
    rest = rest.substr(bar + 2);
  }
  return c;
}

// One alternative whose primitives all hold is enough. A default-built Constraints has no
// alternatives and accepts nothing.
bool Constraints::Check(const Version& v) const {
  for (const auto& group : any_) {
    bool ok = true;
    for (const auto& p : group) {
      if (!checkPrim(p, v)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace tess::cli::api::semver
