/*
 * Checks how a Claim is read from JSON text: numbers at any depth become doubles, other values are
 * kept, and JSON that is not an object is refused.
 */
#include "claims/claim/claim.hpp"

#include <gtest/gtest.h>

namespace tess::claims::claim {
namespace {

TEST(Claim, DecodesAnObjectKeepingEveryMemberWithNumbersAsDoubles) {
  auto c = json::Unmarshal<Claim>(
      R"({"@context":"https://x/claim/v2","exp":{"value":1600000000},"hashes":[1,{"n":2}],"ok":true,"n":null})");
  ASSERT_TRUE(c) << c.error().text();
  // Checked before the lookups below, because operator[] on the map would add a missing member.
  ASSERT_EQ(c->Members.size(), 5u);
  EXPECT_EQ(c->Members["@context"], "https://x/claim/v2");
  EXPECT_TRUE(c->Members["exp"]["value"].is_number_float());
  EXPECT_EQ(c->Members["exp"]["value"].get<double>(), 1600000000.0);
  EXPECT_TRUE(c->Members["hashes"][0].is_number_float());
  EXPECT_TRUE(c->Members["hashes"][1]["n"].is_number_float());
  EXPECT_TRUE(c->Members["ok"].get<bool>());
  EXPECT_TRUE(c->Members["n"].is_null());
}

TEST(Claim, RefusesWhatIsNotAnObject) {
  // Each text is valid JSON, so the refusal comes from the object check and not from the parser.
  for (const char* text : {"[]", "\"claim\"", "3", "null"}) {
    EXPECT_FALSE(json::Unmarshal<Claim>(text)) << text;
  }
}

}  // namespace
}  // namespace tess::claims::claim
