// The HTTP claim download against the fake platform.

#include <gtest/gtest.h>

#include "claims/fetcher/http.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::claims::fetcher {
namespace {

// 66 characters in all: "0x" and 64 hex digits, the one shape ByHash accepts.
const std::string kHash = "0x" + std::string(64, 'a');

TEST(HTTPClaimFetcher, DownloadsRefusesAndLimits) {
  fakeplatform::FakePlatform platform;
  fakeplatform::VerificationRoutes routes;
  routes.claims[kHash] = {{"@id", "cert:hash:0x1"}, {"exp", {{"value", 1}}}};
  // The 2048-character note alone is longer than the 1024-byte limit given to the fetcher below,
  // so this answer must be refused although its hash is valid.
  routes.claims["0x" + std::string(64, 'b')] = {{"note", std::string(2048, 'x')}};
  routes.Install(platform);
  ASSERT_TRUE(platform.Start());

  EXPECT_FALSE(NewFetcher(NewClaimDownloadClient(), platform.URL() + "/claim/"));
  EXPECT_FALSE(NewFetcher(NewClaimDownloadClient(), ""));
  auto f = *NewFetcher(NewClaimDownloadClient(), platform.URL() + "/claim", 1024);
  const Context ctx;
  auto got = f->ByHash(ctx, kHash);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->GetId(), "cert:hash:0x1");
  EXPECT_FALSE(platform.Requests()[0].HasHeader("Authorization"));

  // A claim the platform does not have comes back as an error, not as an empty optional.
  auto missing = f->ByHash(ctx, "0x" + std::string(64, 'c'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "unexpected status code");
  auto big = f->ByHash(ctx, "0x" + std::string(64, 'b'));
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("exceeds 1024 bytes"), std::string::npos);

  // Forgets the downloads above, so that the empty request list at the end proves bad hashes are
  // refused before anything is sent.
  platform.ClearRequests();
  // "g" is no hex digit; 63 digits and a slash have the right length, so a length check alone
  // would let them through.
  for (const std::string& bad : std::vector<std::string>{"", "0x12", "0x" + std::string(64, 'g'), "../user", "0x" + std::string(63, 'a') + "/",
                                kHash + "?x=1"}) {
    auto r = f->ByHash(ctx, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "invalid claim hash");
  }
  EXPECT_TRUE(platform.Requests().empty());
  EXPECT_EQ(NewClaimDownloadClient().Options().timeout, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tess::claims::fetcher
