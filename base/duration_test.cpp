/*
 * Pins down the accepted duration texts, the exact error messages, the limits of the 64-bit range
 * and the canonical output. The JSON test covers the separate numeric form, where a duration is a
 * plain count of nanoseconds.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tess {
namespace {
using namespace std::chrono_literals;

TEST(Duration, ParseAccepts) {
  struct Case {
    const char* in;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"0", 0ns},         {"1m", 1min},         {"1h30m", 90min},  {"250ms", 250ms}, {"1.5s", 1500ms},
      {"-2s", -2s},       {"+5m", 5min},        {"10us", 10us},    {"3\xC2\xB5s", 3us}, {".5h", 30min},
      {"1h0.5m", 3630s},  {"100ns", 100ns},     {"2h45m30.5s", 2h + 45min + 30500ms},
  };
  // Each check prints the input text, since the shared loop would not otherwise show which case
  // failed.
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().text();
    EXPECT_EQ(*d, c.want) << c.in;
  }
}

TEST(Duration, ParseRejects) {
  EXPECT_EQ(ParseDuration("").error().text(), "time: invalid duration \"\"");
  EXPECT_EQ(ParseDuration("1").error().text(), "time: missing unit in duration \"1\"");
  EXPECT_EQ(ParseDuration("1x").error().text(), "time: unknown unit \"x\" in duration \"1x\"");
  // A dot with no digit on either side is not a number, though ".5h" is.
  EXPECT_FALSE(ParseDuration("."));
  EXPECT_FALSE(ParseDuration("-"));
  // A sign may only lead the whole text, not a later part.
  EXPECT_FALSE(ParseDuration("1h-2m"));
  EXPECT_FALSE(ParseDuration("9999999999h"));
}

TEST(Duration, ParseTheExtremes) {
  const auto min = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min());
  const auto max = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  // Both texts have the magnitude 2^63; the second reaches it only by adding hours, minutes and
  // fractional seconds without losing a nanosecond.
  for (const char* in : {"-9223372036854775808ns", "-2562047h47m16.854775808s"}) {
    auto d = ParseDuration(in);
    ASSERT_TRUE(d) << in << ": " << d.error().text();
    EXPECT_EQ(*d, min) << in;
  }
  auto d = ParseDuration("9223372036854775807ns");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, max);
  // The magnitude accepted above with a minus sign is one too large without it.
  EXPECT_FALSE(ParseDuration("9223372036854775808ns"));
  EXPECT_FALSE(ParseDuration("-9223372036854775809ns"));
  EXPECT_EQ(FormatDuration(min), "-2562047h47m16.854775808s");
}

TEST(Duration, Format) {
  EXPECT_EQ(FormatDuration(0ns), "0s");
  EXPECT_EQ(FormatDuration(1min), "1m0s");
  EXPECT_EQ(FormatDuration(90min), "1h30m0s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  // The unit follows the size of the value, not how it was given: 1500us is at least one
  // millisecond and below a second, so it prints in ms.
  EXPECT_EQ(FormatDuration(1500us), "1.5ms");
  EXPECT_EQ(FormatDuration(7us), "7\xC2\xB5s");
  EXPECT_EQ(FormatDuration(-2s), "-2s");
  EXPECT_EQ(FormatDuration(100ns), "100ns");
}


// A duration arrives as whole nanoseconds; one that does not fit 64 bits, or has a fraction,
// is refused rather than wrapped (2^64-1 would be -1ns).
TEST(Duration, JsonNanosecondsMustFit) {
  auto decode = [](std::string_view text) -> Result<std::chrono::nanoseconds> {
    // Starts at a value no input here encodes, so the null case can show that decoding null leaves
    // the target untouched.
    std::chrono::nanoseconds d{5};
    auto j = json::ParseText(text);
    if (!j) return fail(j.error());
    if (auto r = json::FromJson(*j, d); !r) return fail(r.error());
    return d;
  };
  EXPECT_EQ(decode("604800000000000").value(), 168h);
  EXPECT_EQ(decode("-1").value(), -1ns);
  EXPECT_EQ(decode("null").value(), 5ns);
  // In turn: 2^64-1, 2^63, a fraction, a number beyond the signed range, and duration text, which
  // JSON does not accept here.
  for (const char* bad : {"18446744073709551615", "9223372036854775808", "1.5", "1e19", "\"1h\""})
    EXPECT_FALSE(decode(bad)) << bad;
}

}  // namespace
}  // namespace tess
