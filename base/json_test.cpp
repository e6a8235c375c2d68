#include "base/json.hpp"

#include <gtest/gtest.h>

namespace tess::json {
namespace {

struct Inner {
  std::string Name;
  static constexpr auto jsonFields() { return std::tuple{field("name", &Inner::Name)}; }
};

struct Rec {
  std::string B;
  std::string A;
  std::optional<int> Opt;
  std::vector<std::string> List;
  double Num = 0;
  Inner In;
  static constexpr auto jsonFields() {
    return std::tuple{field("b", &Rec::B), field("a", &Rec::A, OmitEmpty), field("opt", &Rec::Opt),
                      field("list", &Rec::List, OmitEmpty), field("num", &Rec::Num), field("in", &Rec::In)};
  }
};

TEST(Json, WriterKeepsOrderOmitsAndEscapes) {
  Rec r{.B = "<a & b>", .A = "", .Opt = std::nullopt, .List = {}, .Num = 2, .In = {"x"}};
  EXPECT_EQ(Write(ToJson(r)),
            "{\n  \"b\": \"\\u003ca \\u0026 b\\u003e\",\n  \"opt\": null,\n  \"num\": 2,\n  \"in\": {\n    \"name\": "
            "\"x\"\n  }\n}\n");
  EXPECT_EQ(Write(ToJson(r), {.indent = -1, .escapeHtml = false, .newline = false}),
            R"({"b":"<a & b>","opt":null,"num":2,"in":{"name":"x"}})");
  r.Num = 1.25;
  EXPECT_EQ(Marshal(ToJson(r)), R"({"b":"\u003ca \u0026 b\u003e","opt":null,"num":1.25,"in":{"name":"x"}})");
}

TEST(Json, ReaderIsLenient) {
  auto r = Unmarshal<Rec>(R"({"B":"x","A":"y","unknown":[1,2],"OPT":3,"list":["p"],"In":{"NAME":"n"},"num":null})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->B, "x");
  EXPECT_EQ(r->A, "y");
  EXPECT_EQ(r->Opt, 3);
  EXPECT_EQ(r->List, std::vector<std::string>{"p"});
  EXPECT_EQ(r->In.Name, "n");
  EXPECT_FALSE(Unmarshal<Rec>(R"({"b": 5})"));
  EXPECT_FALSE(Unmarshal<Rec>("{"));
}

TEST(Json, ExactMemberBeatsFolded) {
  Json j = Json::parse(R"({"Name":"folded","name":"exact"})");
  EXPECT_EQ(*Member(j, "name"), "exact");
}

template <typename T>
std::optional<T> decodeInt(std::string_view text) {
  T v{};
  auto j = ParseText(text);
  if (!j || !FromJson(*j, v)) return std::nullopt;
  return v;
}

// Numbers are decoded into integer fields only when they fit: a value past the range, a
// negative into an unsigned field or a fraction is an error, never a wrapped value.
TEST(Json, IntegerFieldsTakeOnlyNumbersThatFit) {
  EXPECT_EQ(decodeInt<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(decodeInt<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(decodeInt<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(decodeInt<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(decodeInt<std::uint8_t>("255"), 255);
  EXPECT_EQ(decodeInt<int>("3.0"), 3);
  EXPECT_EQ(decodeInt<std::int64_t>("1e18"), 1000000000000000000);
  EXPECT_EQ(decodeInt<std::int64_t>("-9.223372036854775808e18"), INT64_MIN);

  EXPECT_EQ(decodeInt<std::int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(decodeInt<std::int64_t>("18446744073709551615"), std::nullopt);
  EXPECT_EQ(decodeInt<std::int64_t>("9.223372036854775808e18"), std::nullopt);
  EXPECT_EQ(decodeInt<std::int64_t>("1e300"), std::nullopt);
  EXPECT_EQ(decodeInt<std::int64_t>("123456789012345678901234567890"), std::nullopt);
  EXPECT_EQ(decodeInt<std::int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(decodeInt<std::int32_t>("-2147483649"), std::nullopt);
  EXPECT_EQ(decodeInt<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(decodeInt<std::uint32_t>("-0.5"), std::nullopt);
  EXPECT_EQ(decodeInt<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(decodeInt<int>("1.5"), std::nullopt);
  EXPECT_EQ(decodeInt<int>("\"1\""), std::nullopt);

  struct Page {
    std::int64_t Id = 0;
    std::int64_t Total = 0;
    static constexpr auto jsonFields() { return std::tuple{field("id", &Page::Id), field("total", &Page::Total)}; }
  };
  auto r = Unmarshal<Page>(R"({"id":1,"total":18446744073709551615})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "json: cannot unmarshal number 18446744073709551615 into an integer of 64 bits (field \"total\")");
}

}  // namespace
}  // namespace tess::json

namespace tess::json {
namespace {

std::string nested(int depth, std::string_view inner = "") {
  const auto n = static_cast<size_t>(depth);
  return std::string(n, '[') + std::string(inner) + std::string(n, ']');
}

// Nothing deeper than MaxDepth is ever parsed; brackets inside texts (escaped quotes included)
// are no nesting.
TEST(Json, NestingDeeperThanTheBoundIsRefused) {
  struct Case {
    std::string name, text;
    bool ok;
  } cases[] = {
      {"at the bound", nested(MaxDepth, "1"), true},
      {"objects and arrays at the bound", nested(MaxDepth - 1, R"({"a":1})"), true},
      {"one past the bound", nested(MaxDepth + 1), false},
      {"objects one past the bound", nested(MaxDepth, R"({"a":1})"), false},
      {"100,000 levels", nested(100000), false},
      {"100,000 levels, never closed", std::string(100000, '{'), false},
      {"brackets inside a text", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote does not end the text", "[\"\\\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped backslash ends before the quote", nested(MaxDepth, "\"\\\\\",[1]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseText(c.text);
    auto plain = ParsePlainText(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().text());
    EXPECT_EQ(plain.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_NE(parsed.error().text().find("nested deeper than 512 levels"), std::string::npos) << parsed.error().text();
    }
  }
  EXPECT_TRUE(CheckDepth("[[[]]]", 3));
  EXPECT_FALSE(CheckDepth("[[[[]]]]", 3));
}

}  // namespace
}  // namespace tess::json
