// The legacy storage drivers against the fake platform's archive store.
#include "pdflegacy/storage/storage.hpp"

#include <gtest/gtest.h>

#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdflegacy::storage {
namespace {

using fakeplatform::Answer;
using fakeplatform::ArchiveStore;
using fakeplatform::FakePlatform;

// The archive is installed before the fake server starts, and the client and store are built
// afterwards because both need its URL.
class LegacyStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    archive.Install(fake);
    ASSERT_TRUE(fake.Start());
    api = api::NewClient(fake.URL(), "Bearer platform-token", {.timeout = std::chrono::seconds(5), .transport = nullptr});
    store = {.DownloadBaseUrl = fake.URL() + "/store/bucket/storage/document",
             .StoreBaseUrl = fake.URL() + "/store/bucket/storage"};
  }
  FakePlatform fake;
  ArchiveStore archive;
  api::ClientPtr api;
  model::DocumentStore store;
};

TEST_F(LegacyStorage, EmbeddedDriverAlwaysUsesThePlatformStorage) {
  // The store, version and id passed here would matter to the external driver; the embedded one
  // must leave them unused.
  auto id = NewEmbeddedDriver(api)->StoreDocument(Context::Background(), store, "sealed bytes", "0xhash", "4", "old");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(archive.Embedded().at(*id), "sealed bytes");
  EXPECT_EQ(fake.Count("POST", "/storage"), 1u);
  // The single POST is the whole exchange: no lock is requested.
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(LegacyStorage, ExternalDriverLocksAndUploadsANewDocument) {
  // 24 bytes for the id: 0..23 pick "A".."X".
  std::vector<std::uint8_t> bytes(24);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i);
  ScriptedRandom random(bytes);
  auto driver = NewExternalDriver(api, {.timeout = std::chrono::seconds(5), .transport = nullptr, .random = &random});
  // The empty id asks for a new one, which makes the scripted bytes the source of the name.
  auto id = driver->StoreDocument(Context::Background(), store, "part one", "0xkeyhash", "", "");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "ABCDEFGHIJKLMNOPQRSTUVWX");

  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/lock/storage/ABCDEFGHIJKLMNOPQRSTUVWX/write");
  // Two tokens are in play: the lock request carries the platform's, and the PUT carries the one
  // the lock returned.
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer platform-token");
  const auto& put = reqs[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/store/bucket/storage/document/ABCDEFGHIJKLMNOPQRSTUVWX");
  // One lock has been taken so far, so the first entry is the one for this document.
  EXPECT_EQ(put.Header("Authorization"), "Bearer " + archive.Locks().begin()->second.token);
  EXPECT_EQ(put.Header("Tslm-Enc-Key-Hash"), "0xkeyhash");
  EXPECT_EQ(put.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(put.Header("User-Agent"), "tessellarium-cli/unknown");
  EXPECT_FALSE(put.Header("traceparent").empty());
  EXPECT_EQ(put.body, "part one");

  // An appendix to the same document: its id, the version as precondition.
  auto again = driver->StoreDocument(Context::Background(), store, "part two", "0xkeyhash", "1", *id);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(fake.Requests().back().Header("If-Match"), "1");
  // Two packets under one id show that the second upload was added to the first and did not
  // replace it.
  EXPECT_EQ(archive.Documents().at("storage/" + *id).packets.size(), 2u);
}

TEST_F(LegacyStorage, ExternalDriverFailures) {
  // A null random selects the secure source, though the calls below bring their own ids and draw
  // nothing from it.
  auto driver = NewExternalDriver(api, {.timeout = std::chrono::seconds(5), .transport = nullptr, .random = nullptr});
  // The PUT answers 412 while the lock request still succeeds, so the error text must come from
  // the upload step.
  fake.On("PUT", "/store/bucket/storage/document/doc-1", Answer::Text("version differs", 412));
  auto r = driver->StoreDocument(Context::Background(), store, "x", "0xh", "3", "doc-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error response from the server status: 412, body: version differs");

  fake.On("POST", "/lock/storage/doc-2/write", Answer::JSON({{"message", "locked"}}, 409));
  auto locked = driver->StoreDocument(Context::Background(), store, "x", "0xh", "3", "doc-2");
  ASSERT_FALSE(locked);
  // The 409 on the lock must end the call before any document bytes are sent.
  EXPECT_EQ(fake.Count("PUT", "/store/bucket/storage/document/doc-2"), 0u);

  // An id cannot leave its path segment.
  fake.ClearRequests();
  // The outcome is left open, since the id may be refused or sent escaped. What counts is that no
  // request path climbs from "document/" to "other". Earlier requests were cleared, so the loop
  // sees only those of this call.
  auto escaped = driver->StoreDocument(Context::Background(), store, "x", "0xh", "", "../other");
  (void)escaped;
  for (const auto& req : fake.Requests()) EXPECT_EQ(req.path.find("/../"), std::string::npos) << req.path;
}

}  // namespace
}  // namespace tess::pdflegacy::storage
