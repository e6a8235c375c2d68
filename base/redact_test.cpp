#include "base/redact.hpp"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(RedactURL, DropsFragmentsAndUserInformation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://u:secret@h/a?x=1#key=abc", "https://h/a?x=1#redacted"},
      {"https://h/a", "https://h/a"},
      {"https://user@h", "https://h"},
      {"https://h/p@ath?q=a@b", "https://h/p@ath?q=a@b"},
      {"https://h?x=a@b#k", "https://h?x=a@b#redacted"},
      {"not a link #key", "not a link #redacted"},
      {"#", "#redacted"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tess
