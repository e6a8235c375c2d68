// The short-link resolver against the fake platform: what it requests and what each answer
// resolves to.
#include <gtest/gtest.h>

#include "cli/service/service.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::service {
namespace {

using fakeplatform::Answer;

// One server and one resolver serve all the cases. An error status is still a successful Result:
// 404 and 503 without a Location resolve to an empty URL, not to an error.
TEST(ShortLinkResolver, FirstAnswerDecides) {
  fakeplatform::FakePlatform fake;
  fake.On("GET", "/moved", Answer::Redirect("https://target.example/doc?x=1", 302));
  fake.On("GET", "/plain", Answer::Text("ok"));
  fake.On("GET", "/gone", Answer::Status(404));
  fake.On("GET", "/broken", Answer::Status(503));
  // The 500 carries a Location, and the case below expects that address: the header counts even
  // when the status is not a redirect.
  fake.On("GET", "/broken-moved", [](const fakeplatform::Recorded&, const std::smatch&) {
    Answer a = Answer::Status(500);
    a.headers = {{"Location", "https://elsewhere.example/"}};
    return a;
  });
  ASSERT_TRUE(fake.Start());
  auto resolver = NewDefaultShortLinkResolver();
  Context ctx;

  struct Case {
    std::string path;
    std::string wantQuery;  // what the fake received
    std::string want;       // the resolved URL's text
  };
  const std::string base = fake.URL();
  // The resolver adds "&s" to whatever query the link has: "a=1" becomes "a=1&s", and no query
  // becomes "&s", so an answer of 200 resolves to ".../plain?&s".
  const std::vector<Case> cases = {
      {"/moved?a=1", "a=1&s", "https://target.example/doc?x=1"},
      {"/plain?a=1", "a=1&s", base + "/plain?a=1&s"},
      {"/plain", "&s", base + "/plain?&s"},
      {"/gone?a=1", "a=1&s", ""},
      {"/broken", "&s", ""},
      {"/broken-moved", "&s", "https://elsewhere.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the previous case's request, so that the count of one below belongs to this case.
    fake.ClearRequests();
    auto url = net::URL::Parse(base + c.path);
    ASSERT_TRUE(url);
    auto r = resolver->Resolve(ctx, *url);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->String(), c.want);
    auto got = fake.Requests();
    ASSERT_EQ(got.size(), 1u);  // the redirect is not followed
    EXPECT_EQ(got[0].query, c.wantQuery);
  }
  fake.Stop();
}

// Without any HTTP answer Resolve fails, unlike the 404 and 503 above.
TEST(ShortLinkResolver, TransportFailureIsReturned) {
  auto resolver = NewDefaultShortLinkResolver();
  auto url = net::URL::Parse("http://127.0.0.1:1/abc");
  ASSERT_TRUE(url);
  EXPECT_FALSE(resolver->Resolve(Context{}, *url));
}

}  // namespace
}  // namespace tess::cli::service
