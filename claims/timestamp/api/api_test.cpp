// The verification-API fetcher against the fake platform: timestamps by storage priority, the
// caches and their sizes, identities, the legacy result, status mapping and the answer limit.

#include <gtest/gtest.h>

#include "claims/timestamp/api/api.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::claims::timestamp::api {
namespace {

using fakeplatform::Json;

const std::string kFile = "0x" + std::string(64, 'f');
const std::string kRef = "0x" + std::string(64, 'a');
const std::string kRef2 = "0x" + std::string(64, 'b');
const std::string kRef3 = "0x" + std::string(64, 'c');

class APIFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.InstallDefaults();
    routes.Install(platform);
    ASSERT_TRUE(platform.Start());
  }
  void serve(Json events, Json extra = Json::object()) {
    Json r = {{"verified", true}, {"on_blockchain", true}, {"issuer_verified", false}, {"encrypted", false},
              {"issuer_img", "record.png"}, {"file", {{"hash", kFile}, {"tx_hash", "0xfiletx"}}},
              {"events", std::move(events)}, {"claims", Json::array()}};
    r.update(extra);
    routes.Set([&](auto& rt) { rt.records[kFile] = r; });
  }
  std::shared_ptr<Fetcher> fetcher(std::string auth = "Bearer x", FetcherOptions opts = {}) {
    return *NewFetcher(platform.URL(), std::move(auth), std::move(opts));
  }
  fakeplatform::FakePlatform platform;
  fakeplatform::VerificationRoutes routes;
  const Context ctx = Context::Background();
};

TEST_F(APIFetcherTest, TimestampsByStoragePriority) {
  const Json entry = {{"type", "ethereum"}, {"contract_address", "0xc"}, {"tx_hash", "0xt"}};
  Json dated = entry;
  dated["date"] = "2024-01-02T00:00:00Z";
  serve(Json::array({
      {{"ref", kRef}, {"date", "2024-01-01T00:00:00Z"}, {"on_blockchain", dated}},
      {{"ref", kRef2}, {"date", "2024-01-01T00:00:00Z"}, {"on_blockchain", entry}},
      {{"ref", kRef3}, {"date", "2024-01-03T00:00:00Z"}, {"on_blockchain", {{"type", "ipfs"}, {"date", "2024-01-04T00:00:00Z"}}}},
      {{"ref", kRef3}, {"date", "2024-01-05T00:00:00Z"}, {"on_blockchain", {{"type", "ipfs"}, {"date", "2024-01-06T00:00:00Z"}}}},
      {{"date", "2024-01-01T00:00:00Z"}},  // no ref: no timestamp
  }));
  auto got = fetcher()->ByFileHash(ctx, kFile);
  ASSERT_TRUE(got) << got.error().text();
  // kRef: "db" at the event date (10) and "ethereum" at the entry's date (20).
  EXPECT_EQ(got->at(10).at(kRef).Storage.Name, "db");
  EXPECT_EQ(got->at(10).at(kRef).Date.Format(), "2024-01-01T00:00:00Z");
  EXPECT_EQ(got->at(20).at(kRef).Date.Format(), "2024-01-02T00:00:00Z");
  EXPECT_EQ(got->at(20).at(kRef).Storage, (Storage{"ethereum", "0xc", "0xt"}));
  // kRef2: an entry without date gives one timestamp of priority 20 at the event date, no "db".
  EXPECT_EQ(got->at(20).at(kRef2).Date.Format(), "2024-01-01T00:00:00Z");
  EXPECT_EQ(got->at(10).count(kRef2), 0u);
  // Another storage lands at 0; a later one with the same priority and claim hash replaces.
  EXPECT_EQ(got->at(0).at(kRef3).Date.Format(), "2024-01-06T00:00:00Z");
  EXPECT_EQ(got->at(10).at(kRef3).Date.Format(), "2024-01-05T00:00:00Z");
  EXPECT_EQ(got->size(), 3u);
}

TEST_F(APIFetcherTest, CachesServeClaimsAndIdentitiesAfterOneRequest) {
  const Json claim = {{"@context", "x"}, {"@id", "cert:hash:" + kFile}};  // unhashable: left out
  serve(Json::array({{{"ref", kRef}, {"issuer", {{"id", "0xAbCdEf"}, {"name", "Issuer AG"}, {"verified", true},
                                                  {"verified_by", {{"name", "Platform"}, {"image", "i.png"}}}}}}}),
        {{"claims", Json::array({claim})}});
  auto f = fetcher();
  EXPECT_EQ(f->ClaimCacheSize(), 1024u);
  EXPECT_EQ(f->ResponseCacheSize(), 128u);
  EXPECT_EQ(f->IdentityCacheSize(), 128u);
  EXPECT_EQ(f->Name(), "API");

  auto before = f->ByHash(ctx, kRef);
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  EXPECT_TRUE(f->ByID(ctx, "0xabcdef").error().NotFound());

  ASSERT_TRUE(f->ByFileHash(ctx, kFile));
  auto referenced = f->ByHash(ctx, kRef);  // referenced, but its claim is not in the record
  ASSERT_TRUE(referenced);
  EXPECT_FALSE(*referenced);
  auto id = f->ByID(ctx, "0xABCDEF");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Name, "Issuer AG");
  EXPECT_EQ(id->VerifiedBy, "Platform");
  EXPECT_EQ(id->Image, "i.png");
  EXPECT_EQ(f->ByID(ctx, "0xother").error().Error(), "not found");

  // The issuer image comes from the cached record: still one request.
  auto img = f->IssuerImageByFileHash(ctx, kFile);
  ASSERT_TRUE(img);
  EXPECT_EQ(*img, "record.png");
  EXPECT_EQ(platform.Count("GET", "/file/" + kFile + "/verify"), 1u);
  // ByFileHash always asks the platform.
  ASSERT_TRUE(f->ByFileHash(ctx, kFile));
  EXPECT_EQ(platform.Count("GET", "/file/" + kFile + "/verify"), 2u);
}

TEST_F(APIFetcherTest, LegacyResult) {
  serve(Json::array({{{"ref", kRef}, {"issuer", {{"id", "0x1"}}}},
                     {{"scope", "register"}},  // neither ref nor issuer: not counted
                     {{"scope", "sign"}, {"issuer", {{"id", "0x2"}}}, {"on_blockchain", Json::object()}}}),
        {{"authentic", true}});
  auto v = NewLegacyApiVerifier(fetcher());
  auto r = v->DecryptAndVerify(ctx, kFile, "ignored");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->Events.size(), 1u);
  EXPECT_EQ(r->Events[0].Issuer->ID, "0x2");
  EXPECT_TRUE(r->Events[0].OnBlockchain);  // the file's tx_hash
  EXPECT_TRUE(r->Verified);
  EXPECT_TRUE(r->Authentic);
  EXPECT_TRUE(r->OnBlockchain);
  EXPECT_FALSE(r->Valid);
  EXPECT_FALSE(r->Partial);

  serve(Json::array({{{"ref", kRef}, {"issuer", {{"id", "0x1"}}}}, {{"scope", "register"}}}));
  auto none = NewLegacyApiVerifier(fetcher())->Verify(ctx, kFile);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrInvalid));
}

TEST_F(APIFetcherTest, StatusesHeadersAndLimits) {
  // Unknown file: no timestamps, no error; an empty record for the legacy lookup.
  auto sent = std::make_shared<std::vector<net::Headers>>();
  FetcherOptions recording;
  recording.client = net::Client(net::NewHeaderTransport([sent](net::Request& r) -> Result<void> {
                                   sent->push_back(r.headers);
                                   return {};
                                 }),
                                 {});
  auto f = fetcher("", recording);
  auto unknown = f->ByFileHash(ctx, kFile);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
  EXPECT_TRUE(Is(f->LegacyVerificationResult(ctx, kFile).error(), ErrInvalid));
  // The authorization value is sent even when empty.
  ASSERT_FALSE(sent->empty());
  EXPECT_TRUE((*sent)[0].Has("Authorization"));
  EXPECT_EQ((*sent)[0].Get("Authorization"), "");
  EXPECT_EQ(platform.Count("GET", "/file/" + kFile + "/verify"), 2u);

  platform.On("GET", "/file/0x401/verify", fakeplatform::Answer::Status(401));
  platform.On("GET", "/file/0x500/verify", fakeplatform::Answer::Text("boom", 500));
  platform.On("GET", "/file/0xbad/verify", fakeplatform::Answer::Text("not json"));
  EXPECT_EQ(f->ByFileHash(ctx, "0x401").error().text(), "unauthorized");
  EXPECT_EQ(f->ByFileHash(ctx, "0x500").error().text(), "error response from the server status: 500, body: boom");
  EXPECT_FALSE(f->ByFileHash(ctx, "0xbad"));

  // The file hash is one path segment.
  platform.ClearRequests();
  (void)f->ByFileHash(ctx, "0x1/../../user?x=1");
  ASSERT_EQ(platform.Requests().size(), 1u);
  EXPECT_EQ(platform.Requests()[0].path, "/file/0x1%2F..%2F..%2Fuser%3Fx%3D1/verify");
  EXPECT_FALSE(f->ByFileHash(ctx, ".."));

  // An answer over the limit is refused.
  serve(Json::array({{{"ref", kRef}, {"scope", std::string(4096, 'x')}}}));
  FetcherOptions small;
  small.maxBody = 1024;
  auto capped = fetcher("", small)->ByFileHash(ctx, kFile);
  ASSERT_FALSE(capped);
  EXPECT_NE(capped.error().text().find("exceeds 1024 bytes"), std::string::npos) << capped.error().text();

  // A record request whose context has no deadline ends on the fetcher's own.
  routes.Set([](auto& rt) { rt.recordDelay = std::chrono::seconds(3); });
  FetcherOptions quick;
  quick.defaultTimeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetcher("", quick)->ByFileHash(ctx, kFile));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tess::claims::timestamp::api
