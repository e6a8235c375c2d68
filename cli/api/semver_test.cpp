/*
 * Exercises version precedence, refused version texts and constraint matching through the public
 * functions only. The cases sit in tables, so a new one is a single entry, and the streamed text
 * names the entry that failed.
 */
#include <gtest/gtest.h>

#include "cli/api/semver.hpp"

namespace tess::cli::api::semver {
namespace {

TEST(Semver, Precedence) {
  // The ordering example of semver.org, section 11.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Neighbours are compared in both directions, so a Compare that is right one way round only
  // would still be caught.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    auto a = ParseVersion(order[i]);
    auto b = ParseVersion(order[i + 1]);
    ASSERT_TRUE(a && b) << order[i];
    EXPECT_LT(Compare(*a, *b), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(Compare(*b, *a), 0);
  }
  // The leading v, the missing patch number and the build metadata make no difference: both sides
  // rank as 1.2.0.
  EXPECT_EQ(Compare(*ParseVersion("v1.2"), *ParseVersion("1.2.0+build.5")), 0);
  // "1.x" is refused as a version although it is valid inside a constraint.
  for (const char* bad : {"", "x", "1.2.3.4", "1..2", "01a", "1.2.3-", "1.2.3-a..b", "1.x"}) EXPECT_FALSE(ParseVersion(bad)) << bad;
}

TEST(Semver, Constraints) {
  struct Case {
    const char* constraint;
    const char* version;
    bool ok;
  } cases[] = {
      {">=1.14.0", "1.13.0", false}, {">=1.14.0", "1.14.0", true},   {"<1.14.0", "1.13.0", true},
      {"<1.14.0", "1.14.0", false},  {">= 1.2, < 2", "1.9.9", true},  {">=1.2 <2", "2.0.0", false},
      {"1.13.x", "1.13.7", true},    {"1.13", "1.14.0", false},       {"*", "0.0.1", true},
      {"!=1.13.0", "1.13.0", false}, {"!=1.12.x", "1.13.0", true},    {">1.2", "1.2.9", false},
      {">1.2", "1.3.0", true},       {"<=1.13", "1.13.5", true},      {"<=1.13", "1.14.0", false},
      {"~1.13.0", "1.13.9", true},   {"~1.13.0", "1.14.0", false},    {"~1", "1.99.0", true},
      {"^1.2.3", "1.99.0", true},    {"^1.2.3", "2.0.0", false},      {"^0.2.3", "0.3.0", false},
      {"^0.2.3", "0.2.9", true},     {"^0.0.3", "0.0.4", false},      {"1.0 - 1.13.0", "1.13.0", true},
      {"1.0 - 1.12.9", "1.13.0", false}, {"<1.0.0 || >=1.13.0", "1.13.0", true},
      {"<1.0.0 || >1.13.0", "1.13.0", false}, {">=1.0.0", "1.14.0-rc.1", false},
      {">=1.14.0-rc.0", "1.14.0-rc.1", true}, {"=1.13.0", "1.13.0", true},
  };
  for (const auto& c : cases) {
    auto cs = Constraints::Parse(c.constraint);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(cs) << c.constraint << ": " << cs.error().text();
    EXPECT_EQ(cs->Check(*ParseVersion(c.version)), c.ok) << c.constraint << " with " << c.version;
  }
  // "1.2 -" lacks its upper end, "||" has empty alternatives, and ">=1.x.3" gives a number after a
  // wildcard.
  for (const char* bad : {"", "tessellarium-cli", ">=", "foo >= 1", "1.2 -", "||", ">=1.x.3"})
    EXPECT_FALSE(Constraints::Parse(bad)) << bad;
}

}  // namespace
}  // namespace tess::cli::api::semver
