#include "covidcert/base45/base45.hpp"

#include <gtest/gtest.h>

#include "covidcert/testutil_test.hpp"

namespace tess::covidcert::base45 {
namespace {

TEST(Base45, RFC9285Examples) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AB", "BB8"},
      {"Hello!!", "%69 VD92EX0"},
      {"base-45", "UJCLQE7W581"},
      {"ietf!", "QED8WEX0"},
      {"A", "K1"},
      {"", ""},
      // The largest pair and the largest single byte reach the alphabet's last character.
      {"\xff\xff", "FGW"},
      {"\xff", "U5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

// The compressed certificate of each public test case encodes to the text after "HC1:".
TEST(Base45, PublicTestCases) {
  auto cs = testutil::cases({"COMPRESSED", "BASE45"});
  ASSERT_GE(cs.size(), 5u);
  for (const auto& [name, c] : cs) {
    EXPECT_EQ(Encode(testutil::unhex(c["COMPRESSED"].get<std::string>())), c["BASE45"].get<std::string>()) << name;
    EXPECT_EQ("HC1:" + c["BASE45"].get<std::string>(), c["PREFIX"].get<std::string>()) << name;
  }
}

}  // namespace
}  // namespace tess::covidcert::base45
