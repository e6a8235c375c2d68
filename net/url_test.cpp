#include "net/url.hpp"

#include <gtest/gtest.h>

namespace tess::net {
namespace {

TEST(URL, ParsesComponents) {
  auto u = URL::Parse("HTTPS://user:p%40ss@Da.Example:8443/a%20b/c?x=1&y=%41#frag%20ment");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->Scheme, "https");
  ASSERT_TRUE(u->User.has_value());
  EXPECT_EQ(u->User->Username, "user");
  EXPECT_EQ(u->User->Password, "p@ss");
  EXPECT_EQ(u->Host, "Da.Example:8443");
  EXPECT_EQ(u->Hostname(), "Da.Example");
  EXPECT_EQ(u->Path, "/a b/c");
  EXPECT_EQ(u->RawQuery, "x=1&y=%41");
  EXPECT_EQ(u->Fragment(), "frag ment");
  EXPECT_EQ(u->String(), "https://user:p%40ss@Da.Example:8443/a%20b/c?x=1&y=%41#frag%20ment");
  EXPECT_EQ(u->Redacted(), "https://Da.Example:8443/a%20b/c");
}

TEST(URL, RoundTripsAsWritten) {
  for (const char* text : {"https://da.example/abc", "https://da.example/abc#K#xor-b58", "https://da.example",
                           "https://da.example/?", "https://da.example/a%2Fb#x", "/relative/path?q#f",
                           "mailto:someone@example.com", "file:///tmp/x", "https://[::1]:8080/p",
                           "https://da.example/abc#key=a%252B&v=1", "https://da.example/abc#a+b/c=="}) {
    auto u = URL::Parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error().text();
    EXPECT_EQ(u->String(), std::string(text).find("#K#") != std::string::npos
                               ? "https://da.example/abc#K%23xor-b58"
                               : std::string(text))
        << text;
  }
}

TEST(URL, RejectsMalformedLinks) {
  struct Case {
    const char* text;
    const char* err;
  };
  for (const Case& c : {Case{"://x", "missing protocol scheme"}, Case{"https://da.example:port/", "invalid port after host"},
                        Case{"https://da.example/%zz", "invalid URL escape"},
                        Case{"https://da.example/#%", "invalid URL escape"},
                        Case{"https://da.example/#%4", "invalid URL escape"},
                        Case{"1ab:c", "first path segment in URL cannot contain colon"},
                        Case{"https://da\x01.example/", "net/url: invalid control character in URL"},
                        Case{"https://[::1/", "missing ']' in host"},
                        Case{"https://bad host/", "invalid character in host name"},
                        Case{"https://u ser@da.example/", "net/url: invalid userinfo"}}) {
    auto u = URL::Parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().text(), c.err) << c.text;
  }
}

TEST(URL, SetFragmentEscapesForLinkText) {
  auto u = URL::Parse("https://da.example/abc#old%20raw").value();
  u.SetFragment("key=a%2B b&v=1'#[]!*()$,;:@/?");
  EXPECT_EQ(u.EscapedFragment(), "key=a%252B%20b&v=1%27%23%5B%5D!*()$,;:@/?");
  EXPECT_EQ(URL::Parse(u.String()).value().Fragment(), u.Fragment());
  u.SetFragment("");
  EXPECT_EQ(u.String(), "https://da.example/abc");
}

TEST(Query, FormEncoding) {
  EXPECT_EQ(QueryEscape("a b+c/d=e&f~-._*'"), "a+b%2Bc%2Fd%3De%26f~-._%2A%27");
  EXPECT_EQ(QueryUnescape("a+b%2Bc").value(), "a b+c");
  EXPECT_FALSE(QueryUnescape("%g0"));
  EXPECT_EQ(FragmentEscape("%"), "%25");

  auto q = ParseQuery("a=1&b=&c&a=2&&=x&d=%41+");
  EXPECT_FALSE(q.error.has_value());
  EXPECT_EQ(q.values["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(q.values["b"], (std::vector<std::string>{""}));
  EXPECT_EQ(q.values["c"], (std::vector<std::string>{""}));
  EXPECT_EQ(q.values[""], (std::vector<std::string>{"x"}));
  EXPECT_EQ(q.values["d"], (std::vector<std::string>{"A "}));

  auto bad = ParseQuery("a=1;b=2&c=%zz&d=4");
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->text(), "invalid semicolon separator in query");
  EXPECT_EQ(bad.values["d"], (std::vector<std::string>{"4"}));
  EXPECT_FALSE(bad.values.contains("c"));
}

}  // namespace
}  // namespace tess::net
