// The legacy REST client against the fake platform: paths and bodies, headers, the mapping of
// failed answers, downloads with their metadata and whose credentials they carry.
#include "pdflegacy/api/client.hpp"

#include <gtest/gtest.h>

#include "net/destination.hpp"
#include "net/url.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdflegacy::api {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;

class LegacyApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(third.Start());
    auto c = servicekit::tracing::legacy::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
    client = NewClient(fake.URL(), "Bearer platform-token", {.timeout = std::chrono::seconds(5), .transport = nullptr});
  }
  FakePlatform fake, other, third;  // `other`: a document store on another origin
  Context ctx;
  ClientPtr client;
};

TEST_F(LegacyApi, FailedAnswersMapToApiErrorsOrPlainTexts) {
  struct Case {
    Answer answer;
    int status;           // of the ApiError; 0: a plain error
    std::string code;     // of the ApiError, or the end of the plain text
    std::string message;  // of the ApiError
  } cases[] = {
      {Answer::JSON({{"message", "invalid jurisdiction"}}, 400), 400, "invalid_jurisdiction", "invalid jurisdiction"},
      {Answer::JSON({{"message", "bad hash"}}, 400), 400, "unknown_error", "bad hash"},
      {Answer::JSON({{"message", "who are you"}}, 401), 401, "unauthorized", "who are you"},
      {Answer::JSON(Json::object(), 409), 409, "conflict", ""},
      {Answer::JSON({{"message", "gone"}}, 404), 404, "not_found", "gone"},
      {Answer::Text("<html>nope</html>", 404, "text/html"), 0, "body: <html>nope</html>", ""},
  };
  for (const auto& c : cases) {
    fake.ClearRoutes();
    fake.On("GET", "/file/sign/req-1", c.answer);
    auto r = client->FileStatus(ctx, "req-1");
    ASSERT_FALSE(r);
    const auto* api = As<errors::ApiError>(r.error());
    if (c.status == 0) {
      EXPECT_EQ(api, nullptr);
      EXPECT_TRUE(r.error().text().ends_with(c.code)) << r.error().text();
      EXPECT_TRUE(r.error().text().starts_with("error response from the server status: 404")) << r.error().text();
      continue;
    }
    ASSERT_NE(api, nullptr) << r.error().text();
    EXPECT_EQ(api->StatusCode, c.status);
    EXPECT_EQ(api->Code, c.code);
    EXPECT_EQ(api->Message, c.message);
    // The trace of the refreshed context, not the caller's own parent id.
    EXPECT_EQ(api->Trace.TraceID, servicekit::tracing::legacy::GetTraceContext(ctx).TraceID);
  }
}

TEST_F(LegacyApi, SignRequestAndStatus) {
  fake.On("POST", "/file/sign", Answer::JSON({{"request_id", "r/1"}, {"status", "pending"}, {"signatures", Json::array()}}));
  fake.On("GET", "/file/sign/.*", Answer::JSON({{"request_id", "r/1"}, {"status", "success"},
                                                {"signatures", {{{"file_hash", "0xab"}, {"signature_value", "AA=="}}}}}));
  model::FileSignRequest one{.ID = "f1", .CollectionID = std::nullopt, .Hash = "0x01", .Hashes = {}, .Name = "a.pdf"};
  model::FileSignRequest two{.ID = "f2", .CollectionID = 7, .Hash = "0x02",
                             .Hashes = {{"pades", "SHA-512", "0xab"}}, .Name = "b.pdf"};

  auto r = client->FileSign(ctx, {one, two}, "", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->RequestID, "r/1");
  auto sent = fake.Requests("POST", "/file/sign");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body,
            R"([{"id":"f1","hash":"0x01","name":"a.pdf"},{"id":"f2","collection_id":7,"hash":"0x02",)"
            R"("hashes":[{"source":"pades","algorithm":"SHA-512","value":"0xab"}],"name":"b.pdf"}])"
            "\n");

  fake.ClearRequests();
  ASSERT_TRUE(client->FileSign(ctx, {one}, "qes", "zertes"));
  EXPECT_EQ(fake.Requests()[0].query, "jurisdiction=zertes&legal_weight=qes");

  // The request id is one escaped path segment.
  fake.ClearRequests();
  auto st = client->FileStatus(ctx, "r/1");
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(fake.Requests()[0].path, "/file/sign/r%2F1");
  ASSERT_EQ(st->Signatures.size(), 1u);
  EXPECT_EQ(st->Signatures[0].SignatureValue, "AA==");
}

TEST_F(LegacyApi, StorageAndShortLinks) {
  fake.On("POST", "/storage", Answer::JSON("stored-9"));
  fake.On("POST", "/shortener", Answer::Status(200));
  auto id = client->StoragePut(ctx, std::string("\x01\x02 bytes", 8));
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "stored-9");
  auto put = fake.Requests("POST", "/storage");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(put[0].body, std::string("\x01\x02 bytes", 8));

  ASSERT_TRUE(client->ShortenerPut(ctx, "abc", "https://store.example/document/x"));
  auto sl = fake.Requests("POST", "/shortener");
  ASSERT_EQ(sl.size(), 1u);
  EXPECT_EQ(sl[0].body, R"({"identifier":"abc","fileURL":"https://store.example/document/x"})" "\n");

  // Only 200 counts: 201 is a failure too.
  fake.On("POST", "/shortener", Answer::Status(201));
  auto r = client->ShortenerPut(ctx, "abc", "u");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected status code 201");
  EXPECT_EQ(client->GetApiBase(), fake.URL());
}

TEST_F(LegacyApi, DownloadsCarryTheRightCredentialsAndTheirMetadata) {
  Answer doc = Answer::Text("encrypted", 200, "application/octet-stream");
  doc.headers = {{"Tslm-Version", "3"}, {"Tslm-Enc-Key-Hash", "0xkey"}, {"X-Other", "no"}};
  other.On("GET", "/document/d1", doc);
  fake.On("GET", "/storage/s1", doc);
  // A store that sends the download on to a third origin.
  other.On("GET", "/moved/d2", Answer::Redirect(third.URL() + "/elsewhere/d2"));
  third.On("GET", "/elsewhere/d2", Answer::Text("moved"));

  // Another origin: the key hash, never the platform's token.
  auto ext = client->FetchDocument(ctx, other.URL() + "/document/d1", "0xkeyhash");
  ASSERT_TRUE(ext) << ext.error().text();
  EXPECT_EQ(ext->body, "encrypted");
  EXPECT_EQ(ext->metadata, (Metadata{{"version", "3"}, {"enc-key-hash", "0xkey"}}));
  // The short-link resolution first, with nothing; then the download with the key hash.
  auto seen = other.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].HasHeader("Authorization"));
  EXPECT_EQ(seen[1].Header("Authorization"), "0xkeyhash");
  for (const auto& r : seen) {
    EXPECT_EQ(r.Header("User-Agent"), "tessellarium-wasm/unknown");
    EXPECT_FALSE(r.Header("traceparent").empty());
  }

  // The platform's own storage: the platform's authorization instead of the key hash.
  auto own = client->FetchDocument(ctx, fake.URL() + "/storage/s1", "0xkeyhash");
  ASSERT_TRUE(own) << own.error().text();
  for (const auto& r : fake.Requests("GET", "/storage/s1")) EXPECT_EQ(r.Header("Authorization"), "Bearer platform-token");

  // A link that merely names the platform's storage in its path or query gets no token.
  other.On("GET", "/x/tessellarium.example/storage/z", Answer::Text("z"));
  ASSERT_TRUE(client->FetchDocument(ctx, other.URL() + "/x/tessellarium.example/storage/z", "0xh"));
  for (const auto& r : other.Requests("GET", "/x/tessellarium.example/storage/z"))
    EXPECT_NE(r.Header("Authorization"), "Bearer platform-token");
  EXPECT_EQ(other.Requests("GET", "/x/tessellarium.example/storage/z").back().Header("Authorization"), "0xh");

  // A redirect to another origin drops the key hash.
  auto moved = client->FetchDocument(ctx, other.URL() + "/moved/d2", "0xkeyhash");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->body, "moved");
  auto there = third.Requests("GET", "/elsewhere/d2");
  ASSERT_FALSE(there.empty());
  for (const auto& r : there) EXPECT_FALSE(r.HasHeader("Authorization"));
}

// For a remote caller, links to inner addresses are refused before anything is sent; the
// platform's own origin, and the short link it resolves, are reached as ever.
TEST_F(LegacyApi, LinksOfRemoteCallersReachNoInnerAddress) {
  const Context remote = net::MarkRemotePeer(ctx);
  other.On("GET", "/document/d1", Answer::Text("inner"));
  fake.On("GET", "/storage/s1", Answer::Text("own"));
  fake.On("GET", "/sh0rt", Answer::Redirect("https://viewer.example/v?file=" + net::QueryEscape(other.URL() + "/document/d1")));

  auto inner = client->FetchDocument(remote, other.URL() + "/document/d1#key", "0xh");
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().text().find("loopback address"), std::string::npos) << inner.error().text();
  EXPECT_FALSE(client->TryResolveShortenedURL(remote, other.URL() + "/document/d1"));
  EXPECT_FALSE(client->FetchDocument(remote, fake.URL() + "/sh0rt", "0xh"));
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(fake.Requests("GET", "/sh0rt").size(), 1u);

  auto own = client->FetchDocument(remote, fake.URL() + "/storage/s1", "0xh");
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(own->body, "own");
  // From this machine the same link is fetched.
  auto local = client->FetchDocument(ctx, other.URL() + "/document/d1#key", "0xh");
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(local->body, "inner");
}

TEST_F(LegacyApi, ShortLinksResolveToTheirFileParameter) {
  const std::string target = other.URL() + "/document/d1";
  fake.On("GET", "/sh0rt", Answer::Redirect("https://viewer.example/v?file=" + net::QueryEscape(target)));
  fake.On("GET", "/plain", Answer::Text("a page"));
  fake.On("GET", "/gone", Answer::Status(404));
  auto r = client->TryResolveShortenedURL(ctx, fake.URL() + "/sh0rt");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, target);
  auto plain = client->TryResolveShortenedURL(ctx, fake.URL() + "/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, fake.URL() + "/plain");
  EXPECT_FALSE(client->TryResolveShortenedURL(ctx, fake.URL() + "/gone"));
}

}  // namespace
}  // namespace tess::pdflegacy::api
