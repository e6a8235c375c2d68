/*
 * Checks the time type through its text form, its Unix seconds and its JSON codec. Expected values
 * are fixed literals, so formatting and parsing are each tested independently as well as in a
 * round trip.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(Time, ZeroTimeAndFormat) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnix(0).Format(), "1970-01-01T00:00:00Z");
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ(Time::FromUnix(1709296205, 250'000'000, 3600).Format(), "2024-03-01T13:30:05.25+01:00");
  // Nanoseconds count forward from the second, even before the epoch: 5 ns after 23:59:59.
  EXPECT_EQ(Time::FromUnix(-1, 5).Format(), "1969-12-31T23:59:59.000000005Z");
  EXPECT_EQ(Time::FromUnix(1709296205, 0, -(5 * 3600 + 30 * 60)).Format(), "2024-03-01T07:00:05-05:30");
}

TEST(Time, ParseRoundTrips) {
  struct Case {
    const char* in;
    const char* out;
    std::int64_t unix;
  };
  // The lower-case "t" and "z" come back as capitals. In the last case -00:30 puts the instant at
  // 00:29:59 UTC on March 1, which is 1709251200 + 1799.
  for (const Case& c : {Case{"2024-03-01T13:30:05.25+01:00", "2024-03-01T13:30:05.25+01:00", 1709296205},
                        Case{"2024-03-01t12:30:05z", "2024-03-01T12:30:05Z", 1709296205},
                        Case{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", Time::kZeroUnix},
                        Case{"2024-02-29T23:59:59.123456789-00:30", "2024-02-29T23:59:59.123456789-00:30", 1709252999}}) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->Format(), c.out);
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
  }
  // In order: empty, no time, no such day, hour 24, no offset, empty fraction, offset without a
  // colon, trailing text.
  for (const char* bad : {"", "2024-03-01", "2024-02-30T00:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T00:00:00",
                          "2024-03-01T00:00:00.Z", "2024-03-01T00:00:00+0100", "2024-03-01T00:00:00Zx"})
    EXPECT_FALSE(Time::Parse(bad)) << bad;
}

struct Stamped {
  Time At;
  Time Maybe;
  static constexpr auto jsonFields() {
    using namespace json;
    return std::tuple{field("at", &Stamped::At), field("maybe", &Stamped::Maybe, OmitZero)};
  }
};

TEST(Time, JsonCodec) {
  EXPECT_EQ(json::Marshal(json::ToJson(Stamped{})), R"({"at":"0001-01-01T00:00:00Z"})");
  // The key matches "at" despite its case, and null leaves the field at its default, the zero
  // time.
  auto r = json::Unmarshal<Stamped>(R"({"AT":"2024-03-01T12:30:05Z","maybe":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->At.Unix(), 1709296205);
  EXPECT_TRUE(r->Maybe.IsZero());
  EXPECT_FALSE(json::Unmarshal<Stamped>(R"({"at":5})"));
  EXPECT_FALSE(json::Unmarshal<Stamped>(R"({"at":"yesterday"})"));
}

}  // namespace
}  // namespace tess
