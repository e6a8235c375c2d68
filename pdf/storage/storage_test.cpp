/*
 * Drives both storage drivers against a fake platform server and compares the requests it logged
 * and the returned URLs with the expected ones. The server plays the platform (locks and /storage)
 * and, under /store, the user's document store, so one request log covers lock and upload alike.
 * Tests call StoreDocument and then read the log through puts() and locks(). Where an empty header
 * value matters, a recording transport sees the request before it goes out. The last test checks
 * URL trimming and the user agent without a server.
 */
#include "pdf/storage/storage.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdf::storage {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Recorded;

// Records the requests the driver hands to its transport (the fake server cannot see a header
// with an empty value), then sends them on.
class RecordingTransport final : public net::Transport {
 public:
  // Copies the request under the mutex and releases it before sending, so a slow round trip does
  // not hold up another thread that records. The method is const, hence the mutable members.
  Result<net::Response> RoundTrip(const net::Request& req) const override {
    {
      std::lock_guard lk(mu);
      seen.push_back(req);
    }
    return net::DefaultTransport()->RoundTrip(req);
  }
  mutable std::mutex mu;
  mutable std::vector<net::Request> seen;
};

// Has the shape StoreRequest::keyHash asks for; the upload test expects it unchanged in the
// request header.
constexpr std::string_view kKeyHash = "0x6a0b1b5e2d0f8f3f4b3c6e3d2a1f0e9d8c7b6a5f4e3d2c1b0a99887766554433";

class StorageDriverTest : public ::testing::Test {
 protected:
  // The client and the store take their address from URL(), read after Start has succeeded. The
  // download base ends in "/document" so that the expected URLs also show downloadBase cutting it
  // off.
  void SetUp() override {
    platform.On("POST", "/lock/([^/]+)/([^/]+)/write",
                Answer::JSON({{"access_token", "lock-token"}, {"expires_at", 2}, {"issued_at", 1}}));
    platform.On("PUT", "/store/.*", Answer::Status(201));
    platform.On("POST", "/storage", Answer::JSON("stored-object-7"));
    ASSERT_TRUE(platform.Start());
    client = api::NewClient(nullptr, platform.URL(), "api-key-1");
    store = model::DocumentStore{.DownloadBaseUrl = "https://dl.example/document", .StoreBaseUrl = platform.URL() + "/store"};
  }
  void TearDown() override { platform.Stop(); }

  std::vector<Recorded> puts() const {
    std::vector<Recorded> out;
    for (auto& r : platform.Requests())
      if (r.method == "PUT") out.push_back(r);
    return out;
  }
  // The path filter keeps the embedded driver's POST to /storage out of the count.
  std::vector<Recorded> locks() const {
    std::vector<Recorded> out;
    for (auto& r : platform.Requests())
      if (r.method == "POST" && r.path.starts_with("/lock/")) out.push_back(r);
    return out;
  }

  FakePlatform platform;
  api::ClientPtr client;
  // A test may change this freely, since googletest builds a new fixture for each test.
  model::DocumentStore store;
};

TEST_F(StorageDriverTest, ExternalDriverUploadsUnderTheLock) {
  struct Case {
    std::string name;
    StoreRequest req;
    std::string lockPath;
    bool skip;
    std::string uploadTarget;  // path and query
    std::string downloadURL;
  };
  // Version "0" still sends a lock request, which yields the token, but with skipLock=true.
  // Override shows up in the upload's query and in neither the lock path nor the download URL.
  const std::vector<Case> cases = {
      {"existing document, version 3", {.keyHash = kKeyHash, .version = "3", .bucket = "", .documentID = "abc"},
       "/lock/storage/abc/write", false, "/store/bucket/storage/document/abc",
       "https://dl.example/bucket/storage/document/abc"},
      {"version 0 skips the lock", {.keyHash = kKeyHash, .version = "0", .bucket = "attachment", .documentID = "abc"},
       "/lock/attachment/abc/write", true, "/store/bucket/attachment/document/abc",
       "https://dl.example/bucket/attachment/document/abc"},
      {"override goes to the upload only",
       {.keyHash = kKeyHash, .version = "4", .bucket = "storage", .documentID = "abc", .override = true},
       "/lock/storage/abc/write", false, "/store/bucket/storage/document/abc?override=true",
       "https://dl.example/bucket/storage/document/abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log spans the whole test, so without clearing it the counts of one below would fail from
    // the second case on.
    platform.ClearRequests();
    auto url = NewExternalDriver(client)->StoreDocument(Context::Background(), store, "ciphertext", c.req);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, c.downloadURL);

    auto l = locks();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].path, c.lockPath);
    EXPECT_EQ(l[0].Param("skipLock"), c.skip ? "true" : "");

    auto p = puts();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].query.empty() ? p[0].path : p[0].path + "?" + p[0].query, c.uploadTarget);
    EXPECT_EQ(p[0].body, "ciphertext");
    EXPECT_EQ(p[0].Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(p[0].Header("Tslm-Enc-Key-Hash"), kKeyHash);
    // The bearer is the access_token of the lock answer set in SetUp, which proves that the lock
    // came before the upload.
    EXPECT_EQ(p[0].Header("Authorization"), "Bearer lock-token");
    // The version goes out as given, "0" included.
    EXPECT_EQ(p[0].Header("If-Match"), c.req.version);
    EXPECT_EQ(p[0].Header("User-Agent"), StoreUserAgent());
  }
}

TEST_F(StorageDriverTest, NewDocumentGetsAFreshIdAndAnEmptyIfMatch) {
  store.DownloadBaseUrl.clear();
  auto transport = std::make_shared<RecordingTransport>();
  auto url = NewExternalDriver(client, {.transport = transport})->StoreDocument(Context::Background(), store, "x", {.keyHash = kKeyHash});
  ASSERT_TRUE(url) << url.error().text();
  std::smatch m;
  // The captured group is the generated id; the download URL must name the same id that was
  // locked.
  const std::regex path("/lock/storage/([A-Za-z0-9_-]{24})/write");
  auto l = locks();
  ASSERT_EQ(l.size(), 1u);
  ASSERT_TRUE(std::regex_match(l[0].path, m, path)) << l[0].path;
  EXPECT_EQ(l[0].Param("skipLock"), "true");
  // Without a download base the store's own address serves downloads.
  EXPECT_EQ(*url, store.StoreBaseUrl + "/bucket/storage/document/" + m[1].str());
  auto p = puts();
  ASSERT_EQ(p.size(), 1u);
  // One request here means that the lock went out through the API client and not through this
  // transport.
  ASSERT_EQ(transport->seen.size(), 1u);
  const auto& sent = transport->seen[0].headers;
  EXPECT_TRUE(sent.Has("If-Match"));
  EXPECT_EQ(sent.Get("If-Match"), "");
  EXPECT_EQ(sent.Get("User-Agent"), StoreUserAgent());

  // Scripted ids use six bits of each byte.
  ScriptedRandom random(std::vector<std::uint8_t>(24, 0xff));
  // Six set bits make 63, whichever bits of 0xff are taken, and symbol 63 is "-".
  EXPECT_EQ(newDocumentID(random).value(), std::string(24, '-'));
  ScriptedRandom empty({});
  // A random source that runs dry must give an error, not a shorter or predictable id.
  EXPECT_FALSE(newDocumentID(empty));
}

TEST_F(StorageDriverTest, TraceparentAndNoPlatformCredential) {
  servicekit::tracing::TraceContext tc{.Version = "00", .TraceID = std::string(32, 'a'), .ParentID = std::string(16, 'b'), .Flags = "00"};
  auto ctx = servicekit::tracing::WithTraceContext(Context::Background(), tc);
  ASSERT_TRUE(NewExternalDriver(client)->StoreDocument(ctx, store, "x", {.keyHash = kKeyHash, .documentID = "abc"}));
  auto p = puts();
  ASSERT_EQ(p.size(), 1u);
  const std::string tp = p[0].Header("traceparent");
  EXPECT_TRUE(tp.starts_with("00-" + std::string(32, 'a') + "-")) << tp;
  // The trace id stays while the parent id changes, so the upload appears as its own step in the
  // caller's trace.
  EXPECT_NE(tp, "00-" + std::string(32, 'a') + "-" + std::string(16, 'b') + "-00");  // a fresh parent id
  EXPECT_NE(p[0].Header("Authorization"), "api-key-1");
}

TEST_F(StorageDriverTest, FailuresStopBeforeTheUpload) {
  // A failed lock sends no byte.
  platform.On("POST", "/lock/([^/]+)/([^/]+)/write", Answer::JSON({{"message", "locked"}}, 409));
  // The route set above must win over the one from SetUp, or the lock would succeed here.
  auto locked = NewExternalDriver(client)->StoreDocument(Context::Background(), store, "x",
                                                         {.keyHash = kKeyHash, .version = "2", .documentID = "abc"});
  ASSERT_FALSE(locked);
  EXPECT_TRUE(platform::errors::GetApiError(locked.error()).has_value()) << locked.error().text();
  EXPECT_TRUE(puts().empty());

  // Ids and buckets cannot leave their path segment.
  for (std::string_view id : {"..", "."}) {
    // Percent-escaping cannot help with these ids: dots need no escape, and URL normalisation
    // would drop the segment or its neighbour. The driver has to refuse them.
    auto bad = NewExternalDriver(client)->StoreDocument(Context::Background(), store, "x",
                                                        {.keyHash = kKeyHash, .documentID = id});
    EXPECT_FALSE(bad) << id;
  }
  EXPECT_TRUE(puts().empty());
}

TEST_F(StorageDriverTest, SlashesInIdsAreEscaped) {
  auto url = NewExternalDriver(client)->StoreDocument(Context::Background(), store, "x",
                                                      {.keyHash = kKeyHash, .bucket = "a/b", .documentID = "c/../d"});
  ASSERT_TRUE(url) << url.error().text();
  auto p = puts();
  ASSERT_EQ(p.size(), 1u);
  // Each slash becomes %2F, so "c/../d" stays one segment and its ".." is no path step.
  EXPECT_EQ(p[0].path, "/store/bucket/a%2Fb/document/c%2F..%2Fd");
}

TEST_F(StorageDriverTest, RejectedUploadQuotesStatusAndBody) {
  platform.On("PUT", "/store/.*", Answer::Text("precondition failed", 412));
  auto r = NewExternalDriver(client)->StoreDocument(Context::Background(), store, "x",
                                                    {.keyHash = kKeyHash, .version = "1", .documentID = "abc"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error response from the server status: 412, body: precondition failed");
}

TEST_F(StorageDriverTest, EmbeddedDriverPostsToThePlatformStorage) {
  struct Case {
    std::string downloadBase;
    std::string want;
  };
  // Without a download base the URL points to the platform's own /storage path; otherwise the
  // stored object's name is appended to the base.
  for (const auto& c : std::vector<Case>{{"", platform.URL() + "/storage/stored-object-7"},
                                         {"https://dl.example/files", "https://dl.example/files/stored-object-7"}}) {
    platform.ClearRequests();
    model::DocumentStore s{.DownloadBaseUrl = c.downloadBase, .StoreBaseUrl = ""};
    // Version, bucket, id and override are filled in to show that the driver still makes one POST
    // to /storage and takes no lock.
    auto url = NewEmbeddedDriver(client)->StoreDocument(
        Context::Background(), s, std::string(100000, 'z'),
        {.keyHash = kKeyHash, .version = "9", .bucket = "other", .documentID = "ignored", .override = true});
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, c.want);
    auto posts = platform.Requests("POST", "/storage");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, std::string(100000, 'z'));
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(locks().empty());
  }
}

// Just one final segment goes, so "/document/document" keeps its first, and "/documents" is no
// match because the whole segment has to be equal.
TEST(StorageDownloadBase, TrimsOneFinalDocumentSegment) {
  EXPECT_EQ(downloadBase({.DownloadBaseUrl = "https://d/x/document", .StoreBaseUrl = "s"}), "https://d/x");
  EXPECT_EQ(downloadBase({.DownloadBaseUrl = "https://d/document/document", .StoreBaseUrl = "s"}), "https://d/document");
  EXPECT_EQ(downloadBase({.DownloadBaseUrl = "https://d/documents", .StoreBaseUrl = "s"}), "https://d/documents");
  EXPECT_EQ(downloadBase({.DownloadBaseUrl = "", .StoreBaseUrl = "https://s"}), "https://s");
  EXPECT_EQ(StoreUserAgent(), "tessellarium-cli/1.13.0");
}

}  // namespace
}  // namespace tess::pdf::storage
