// POST /verify and GET /download of `tessellarium server`, run as a process on a free loopback
// port against the fake platform and talked to with curl: the verification record as the verify
// command prints it, the 404 of an unregistered document, archived documents streamed as PDF or
// as a zip that unzip accepts, and the answers of failed downloads.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf/crypt/encoding.hpp"
#include "tests/e2e/document_fixture.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/claim_records.hpp"
#include "tests/fakeplatform/request_routes.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using harness::Reply;
using ::testing::HasSubstr;

const std::string kKey = "5b7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a8f1c6a3e";

// The server binary in the background, and curl against it.
class ServerDocuments : public StoreFixture {
 protected:
  void SetUp() override { setUpStore("tess-e2e-srvdoc"); }
  void TearDown() override {
    stopServer();
    DocumentFixture::TearDown();
  }

  void startServer() {
    port = harness::freePort();
    ASSERT_TRUE(server.Start(harness::serverArgs(fake.URL(), port)));
    ASSERT_TRUE(server.WaitListening(port)) << server.State();
  }
  void stopServer() { server.Stop(); }

  // curl against the server; curl itself must succeed.
  Reply curl(const std::string& method, const std::string& target, std::vector<std::string> extra = {}) {
    Reply out = harness::curl(dir, port, method, target, std::move(extra));
    EXPECT_EQ(out.curlStatus, 0) << out.curlErr << server.State();
    return out;
  }
  // GET /download with the link percent-encoded in "file".
  Reply download(const std::string& link, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"-G", "--data-urlencode", "file=" + link});
    return curl("GET", "/download", extra);
  }

  std::string archived(std::string& bytes) { return StoreFixture::archived(bytes, kKey); }

  ProcessResult unzip(const std::vector<std::string>& args) {
    ProcessOptions o;
    o.argv = {"/usr/bin/unzip"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = BaseEnv();
    auto r = RunProcess(o);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : ProcessResult{};
  }

  harness::ServerProcess server;
  int port = 0;
};

TEST_F(ServerDocuments, DownloadStreamsASingleDocumentAsPDFAndSeveralAsAZip) {
  std::vector<std::string> bytes(3), links(3);
  for (std::size_t i = 0; i < links.size(); ++i) links[i] = archived(bytes[i]);
  startServer();

  // One archived document: the decrypted PDF, streamed.
  fake.ClearRequests();
  Reply one = download(links[0]);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.Header("content-type"), "application/pdf");
  EXPECT_EQ(one.Header("transfer-encoding"), "chunked");
  EXPECT_TRUE(one.body == bytes[0]) << "the answer is not the archived document";
  // The key never reached the platform.
  const std::string fragment = links[0].substr(links[0].find('#') + 1);
  for (const auto& req : fake.Requests()) {
    EXPECT_EQ(req.path.find(fragment), std::string::npos) << req.path;
    EXPECT_EQ(req.query.find(fragment), std::string::npos) << req.path;
  }

  // A signature-request link with three documents: a zip of the three, in order.
  fakeplatform::RequestRoutes requests;
  requests.Install(fake);
  Json envelope = Json::array();
  const std::vector<std::string> names = {"contract.pdf", "annex.pdf", "contract.pdf"};
  for (std::size_t i = 0; i < links.size(); ++i)
    envelope.push_back({{"link", links[i]}, {"file_id", "F" + std::to_string(i)}, {"filename", names[i]}});
  requests.PutRequest(Json{{"id", "sr-srv"}, {"envelope_items", envelope}}, {});
  store.PutRedirect("ShortSrv0001", "https://app.example/sign?signatureRequestID=sr-srv&signerToken=tok-srv");
  Reply zip = download(fake.URL() + "/ShortSrv0001#" + fragment);
  ASSERT_EQ(zip.status, 200) << zip.body;
  EXPECT_EQ(zip.Header("content-type"), "application/zip");
  EXPECT_EQ(zip.Header("transfer-encoding"), "chunked");
  WriteFile(path("docs.zip"), zip.body);
  auto tested = unzip({"-t", path("docs.zip")});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  auto listed = unzip({"-Z1", path("docs.zip")});
  ASSERT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "contract.pdf\nannex.pdf\ncontract (2).pdf\n");
  const std::vector<std::string> entries = {"contract.pdf", "annex.pdf", "contract (2).pdf"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto entry = unzip({"-p", path("docs.zip"), entries[i]});
    EXPECT_TRUE(entry.out == bytes[i]) << entries[i];
  }
  stopServer();
  fake.Stop();  // before `requests`, whose routes it calls, goes
}

TEST_F(ServerDocuments, LinkWithoutFilesAnswersAnEmptyZip) {
  fakeplatform::RequestRoutes requests;
  requests.Install(fake);
  requests.PutRequest(Json{{"id", "sr-none"}, {"envelope_items", Json::array()}}, {});
  store.PutRedirect("ShortNone002", "https://app.example/sign?signatureRequestID=sr-none&signerToken=tok-none");
  startServer();
  Reply none = download(fake.URL() + "/ShortNone002#" +
                        tess::pdf::crypt::Base64URLEncode(*tess::pdf::crypt::HexDecode(kKey)));
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.Header("content-type"), "application/zip");
  EXPECT_TRUE(none.body == std::string("PK\x05\x06", 4) + std::string(18, '\0')) << none.body.size();
  WriteFile(path("none.zip"), none.body);
  // unzip's warning status, with the note that the archive is empty.
  auto tested = unzip({"-t", path("none.zip")});
  EXPECT_EQ(tested.status, 1) << tested.out << tested.err;
  EXPECT_THAT(tested.out + tested.err, HasSubstr("zipfile is empty"));
  // The server goes on serving.
  EXPECT_EQ(curl("GET", "/health").status, 200);
}

TEST_F(ServerDocuments, FailedDownloadsAnswerAJSONString) {
  startServer();
  // The link resolves, the store no longer holds the document: the platform's 404 is a
  // JSON string 500 carrying the coded error.
  store.PutShortLink("Gone0000000", store.StoreBaseURL() + "/bucket/storage/document/gone");
  const std::string gone =
      fake.URL() + "/Gone0000000#" + tess::pdf::crypt::Base64URLEncode(*tess::pdf::crypt::HexDecode(kKey));
  Reply missing = download(gone);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Header("content-type"), "application/json");
  auto text = Json::parse(missing.body);
  ASSERT_TRUE(text.is_string()) << missing.body;
  EXPECT_THAT(text.get<std::string>(), HasSubstr("document_not_found"));
  EXPECT_EQ(text.get<std::string>().find(gone.substr(gone.find('#') + 1)), std::string::npos) << "the key is shown";

  // A request link whose record the platform refuses with 401: a JSON string 401.
  fake.On("GET", "/signature/request/sr-401", Answer::Status(401, "{\"message\":\"bad token\"}"));
  store.PutRedirect("ShortSrv0401", "https://app.example/sign?signatureRequestID=sr-401&signerToken=tok");
  Reply refused = download(fake.URL() + "/ShortSrv0401#" + gone.substr(gone.find('#') + 1));
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_TRUE(Json::parse(refused.body).is_string()) << refused.body;

  // No link at all.
  Reply none = curl("GET", "/download");
  EXPECT_EQ(none.status, 500);
  EXPECT_TRUE(Json::parse(none.body).is_string()) << none.body;
}

// The verification record of the sample PDF over claims signed outside this code
// (tests/vectors/claims.json, section "document").
class ServerVerify : public ServerDocuments {
 protected:
  static const Json& vectors() {
    static const Json v = Json::parse(ReadFile(fs::path(TESS_SOURCE_DIR) / "tests/vectors/claims.json"));
    return v;
  }
  static const Json& chainCase(const std::string& name) {
    for (const auto& c : vectors()["document"]["chain"])
      if (c["name"] == name) return c;
    throw std::runtime_error("no document claim " + name);
  }
  void SetUp() override {
    ServerDocuments::SetUp();
    Json cfg = FakePlatform::DefaultConfig();
    cfg["root_ca_key"] = vectors()["signatures"]["root"];
    fake.On("GET", "/config", Answer::JSON(cfg));
    routes.Install(fake);
    const Json& doc = vectors()["document"];
    sample = (fs::path(TESS_SOURCE_DIR) / doc["file"].get<std::string>()).string();
    const std::string fileHash = doc["fileHash"];
    Json event = fakeplatform::VerificationEvent(chainCase("register")["hash"], "register", "2024-01-01T10:00:00Z",
                                                 vectors()["signatures"]["issuer"], "2024-01-01T10:05:00Z");
    routes.records[fileHash] = fakeplatform::VerificationRecord(
        fileHash, Json::array({event}), Json::array({Json::parse(chainCase("register")["claim"].get<std::string>())}));
  }
  bool defaultBase() const { return vectors()["schemaBaseURL"] == "https://schemas.tessellarium.example"; }

  fakeplatform::VerificationRoutes routes;
  std::string sample;
};

TEST_F(ServerVerify, RegisteredDocumentUnregisteredDocumentAndPlatformFailure) {
  if (!defaultBase()) GTEST_SKIP() << "vectors are made for the default claim schema base URL";
  startServer();
  // The record, as the verify command prints it (compact here, indented with "pretty").
  Reply ok = curl("POST", "/verify", {"-H", "Content-Type: application/pdf", "--data-binary", "@" + sample});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Header("content-type"), "application/json");
  ASSERT_FALSE(ok.body.empty());
  EXPECT_EQ(ok.body.back(), '\n');
  EXPECT_EQ(ok.body.find("\n"), ok.body.size() - 1) << "compact without pretty";
  auto printed = run({"verify", sample});
  ASSERT_EQ(printed.status, 0) << printed.out << printed.err;
  EXPECT_EQ(Json::parse(ok.body), Json::parse(printed.out));
  Json record = Json::parse(ok.body);
  EXPECT_EQ(record["verified"], true);
  EXPECT_EQ(record["file"]["status"], "registered");
  EXPECT_EQ(record["issuer_name"], "Jane Example");
  Reply pretty = curl("POST", "/verify?pretty", {"--data-binary", "@" + sample});
  EXPECT_EQ(pretty.status, 200);
  EXPECT_THAT(pretty.body, HasSubstr("\n  \"verified\": true"));

  // The verification records are read with the caller's own credential when it sends one; only
  // a request without one uses the start-up credential.
  const auto verifyAuths = [&] {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests())
      if (r.method == "GET" && r.path.ends_with("/verify")) out.push_back(r.Header("Authorization"));
    return out;
  };
  fake.ClearRequests();  // the command's own verification above used its own key
  ASSERT_EQ(curl("POST", "/verify", {"--data-binary", "@" + sample}).status, 200);
  const auto startupAuths = verifyAuths();
  ASSERT_FALSE(startupAuths.empty());
  for (const auto& a : startupAuths) EXPECT_NE(a.find("startup-key"), std::string::npos) << a;
  fake.ClearRequests();
  Reply own = curl("POST", "/verify", {"-H", "Authorization: Bearer caller-token", "--data-binary", "@" + sample});
  EXPECT_EQ(own.status, 200) << own.body;
  const auto callerAuths = verifyAuths();
  ASSERT_FALSE(callerAuths.empty());
  for (const auto& a : callerAuths) EXPECT_EQ(a, "Bearer caller-token");

  // Any other document has no registration: 404 and the marker's text as a JSON string.
  std::string changed = ReadFile(sample);
  changed[changed.size() / 2] ^= 0x01;
  WriteFile(path("changed.pdf"), changed);
  Reply unknown = curl("POST", "/verify", {"--data-binary", "@" + path("changed.pdf")});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Header("content-type"), "application/json");
  EXPECT_EQ(unknown.body, "\"no registration found with given hash\"\n");

  // The first check failing while the second finds nothing is the failure, not a 404.
  fake.Once("GET", "/file/.*/verify", Answer::JSON(Json{{"message", "down"}}, 500));
  Reply half = curl("POST", "/verify", {"--data-binary", "@" + path("changed.pdf")});
  EXPECT_EQ(half.status, 500) << half.body;
  EXPECT_THAT(half.body, HasSubstr("status: 500"));

  // Not a PDF, and the platform failing: 500 with the error's text.
  WriteFile(path("note.txt"), "not a pdf");
  Reply notPdf = curl("POST", "/verify", {"--data-binary", "@" + path("note.txt")});
  EXPECT_EQ(notPdf.status, 500);
  EXPECT_TRUE(Json::parse(notPdf.body).is_string()) << notPdf.body;
  fake.On("GET", "/file/.*/verify", Answer::JSON(Json{{"message", "down"}}, 500));
  Reply down = curl("POST", "/verify", {"--data-binary", "@" + sample});
  EXPECT_EQ(down.status, 500);
  EXPECT_TRUE(Json::parse(down.body).is_string()) << down.body;
}

// A verification record with a claim nested 100,000 arrays deep is the route's error answer; the
// server answers the next request as before.
TEST_F(ServerVerify, DeeplyNestedClaimIsAnErrorAnswer) {
  if (!defaultBase()) GTEST_SKIP() << "vectors are made for the default claim schema base URL";
  startServer();
  const std::string hash = vectors()["document"]["fileHash"];
  routes.Set([&](fakeplatform::VerificationRoutes& v) {
    v.recordTexts[hash] = fakeplatform::RecordWithNestedClaim(v.records.at(hash), 100000);
  });
  Reply deep = harness::curl(dir, port, "POST", "/verify", {"--data-binary", "@" + sample});
  ASSERT_EQ(deep.curlStatus, 0) << deep.curlErr << server.State();
  EXPECT_EQ(deep.status, 500) << deep.body;
  const Json text = Json::parse(deep.body, nullptr, false);
  ASSERT_TRUE(text.is_string()) << deep.body;
  EXPECT_THAT(text.get<std::string>(), HasSubstr("nested deeper than 512 levels"));

  routes.Set([&](fakeplatform::VerificationRoutes& v) { v.recordTexts.clear(); });
  Reply next = curl("POST", "/verify", {"--data-binary", "@" + sample});
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_FALSE(server.Exited());
}

}  // namespace
}  // namespace tess::e2e
