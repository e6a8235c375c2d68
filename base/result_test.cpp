#include "base/result.hpp"

#include <gtest/gtest.h>

namespace tess {
namespace {

struct Coded {
  std::string code;
  std::optional<Err> cause;
  std::string Text() const { return "coded " + code; }
  const Err* Cause() const { return cause ? &*cause : nullptr; }
  nlohmann::ordered_json ToJson() const { return {{"code", code}}; }
};

const Err kMarker = Err::marker("not found");

TEST(Err, ChainLookups) {
  Err inner = Err::of(Coded{"inner", kMarker});
  Err outer = errorf("reading {}: {}", "x.pdf", inner);
  EXPECT_EQ(outer.text(), "reading x.pdf: coded inner");
  EXPECT_TRUE(Is(outer, kMarker));
  EXPECT_FALSE(Is(outer, Err::marker("not found")));  // identity, not text
  ASSERT_NE(As<Coded>(outer), nullptr);
  EXPECT_EQ(As<Coded>(outer)->code, "inner");
  EXPECT_EQ(Top<Coded>(outer), nullptr);
  EXPECT_NE(Top<Coded>(inner), nullptr);
  EXPECT_EQ(inner.toJson().dump(), R"({"code":"inner"})");
  EXPECT_EQ(Err::text("plain").toJson().dump(), "{}");
}

TEST(Err, ErrorfWithoutErrHasNoCause) {
  Err e = errorf("status {}", 404);
  EXPECT_EQ(e.text(), "status 404");
  EXPECT_EQ(e.cause(), nullptr);
}

}  // namespace
}  // namespace tess
