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

}  // namespace
}  // namespace tess::json
