#pragma once
// Semantic versions and version constraints, as the platform's version policy writes them:
// comparison operators (=, !=, >, >=, <, <=), ranges joined by commas or blanks, alternatives
// joined by "||", wildcards (x, X, *, or missing parts: "1.2" is "1.2.x"), tilde ("~1.2.3":
// >=1.2.3 <1.3.0) and caret ("^1.2.3": >=1.2.3 <2.0.0; "^0.2.3": >=0.2.3 <0.3.0) ranges, and
// hyphen ranges ("1.2 - 1.4.5"). A version with a pre-release part satisfies a comparison
// only when the comparison's own version has one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tess::cli::api::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string prerelease;
  std::string metadata;
  std::string original;

  std::string String() const;  // "1.2.3-rc.1+meta"
};

// Parses "1.2.3", "v1.2.3", "1.2" (1.2.0), "1" (1.0.0), with optional "-pre" and "+meta".
Result<Version> ParseVersion(std::string_view text);

// Precedence: <0, 0, >0 (metadata ignored).
int Compare(const Version& a, const Version& b);

class Constraints {
 public:
  static Result<Constraints> Parse(std::string_view text);
  bool Check(const Version& v) const;
  const std::string& String() const { return text_; }

  enum class Op { Eq, Ne, Gt, Ge, Lt, Le, Tilde, Caret };
  struct Prim {
    Op op = Op::Eq;
    Version v;
    int fixed = 3;  // how many leading parts are given (the rest are wildcards)
  };

 private:
  std::string text_;
  std::vector<std::vector<Prim>> any_;  // alternatives of conjunctions
};

}  // namespace tess::cli::api::semver
