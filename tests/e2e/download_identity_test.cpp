// The download, delete-access and identity commands through the real binary against the fake
// platform: what they send, print and write.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf/crypt/encoding.hpp"
#include "tests/e2e/document_fixture.hpp"
#include "tests/fakeplatform/request_routes.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::Json;
using fakeplatform::Recorded;
using ::testing::HasSubstr;

const std::string kKey = "5b7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a8f1c6a3e";

class DownloadAndIdentityCommands : public StoreFixture {
 protected:
  void SetUp() override { setUpStore("tess-e2e-dl"); }
  std::string archived(std::string& bytes) { return StoreFixture::archived(bytes, kKey); }
};

TEST_F(DownloadAndIdentityCommands, DownloadWritesTheDecryptedDocument) {
  std::string bytes;
  const std::string link = archived(bytes);
  auto r = run({"download", "-o", path("out.pdf"), link});
  ASSERT_EQ(r.status, 0) << link << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ReadFile(path("out.pdf")) == bytes);
  // The store was asked with the key hash only; the key never left the program.
  for (const auto& req : fake.Requests()) EXPECT_EQ(req.path.find(kKey), std::string::npos);
  EXPECT_EQ(r.err.find(link.substr(link.find('#'))), std::string::npos);

  // To standard output, the document's bytes are the only output.
  r = run({"download", "-o", "-", link});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == bytes);
}

// Log lines of every level go to standard error when standard output carries the document; a
// download to a file keeps them on standard output.
TEST_F(DownloadAndIdentityCommands, DocumentOnStandardOutputCarriesNoLogLines) {
  std::string bytes;
  const std::string link = archived(bytes);
  for (const std::string verbose : {"-v", "-vv", "-vvv", "-vvvv"}) {
    auto r = run({verbose, "download", "-o", "-", link});
    ASSERT_EQ(r.status, 0) << verbose << r.err;
    EXPECT_TRUE(r.out == bytes) << verbose << ": " << r.out.substr(0, 120);
    if (verbose != "-v") {
      EXPECT_THAT(r.err, HasSubstr("level=INFO")) << verbose;
    }
  }
  auto r = run({"-vv", "download", link});  // no -o: standard output as well
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == bytes);

  r = run({"-vv", "download", "-o", path("out.pdf"), link});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(path("out.pdf")) == bytes);
  EXPECT_THAT(r.out, HasSubstr("level=INFO"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("level=INFO")));
}

TEST_F(DownloadAndIdentityCommands, FailedDownloadLeavesOutputsAsTheyWere) {
  // The link resolves, the store no longer holds its document.
  store.PutShortLink("Gone0000000", store.StoreBaseURL() + "/bucket/storage/document/gone");
  const std::string link =
      fake.URL() + "/Gone0000000#" + tess::pdf::crypt::Base64URLEncode(*tess::pdf::crypt::HexDecode(kKey));
  {
    std::ofstream(path("existing.pdf")) << "keep me";
  }
  for (const std::string name : {"existing.pdf", "new.pdf"}) {
    SCOPED_TRACE(name);
    auto r = run({"download", "-o", path(name), link});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("document_not_found"));
  }
  EXPECT_EQ(ReadFile(path("existing.pdf")), "keep me");
  EXPECT_EQ(names(), (std::vector<std::string>{"existing.pdf", "sample.pdf"}));

  // A missing folder fails before any platform work.
  fake.ClearRequests();
  auto r = run({"download", "-o", path("missing/out.pdf"), link});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\"error_code\": \"file_not_found\""));
  EXPECT_EQ(fake.Count("GET", "/Gone0000000"), 0u);
}

// unzip run on a file: its exit status and standard output.
ProcessResult unzip(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv = {"/usr/bin/unzip"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = BaseEnv();
  auto r = RunProcess(o);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : ProcessResult{};
}

TEST_F(DownloadAndIdentityCommands, RequestLinkWithSeveralFilesDownloadsAZipOfTheDocuments) {
  // Five archived documents, all under the one key; the request's envelope items name them.
  std::vector<std::string> bytes(5), links(5);
  for (std::size_t i = 0; i < links.size(); ++i) links[i] = archived(bytes[i]);
  const std::string fragment = links[0].substr(links[0].find('#'));
  fakeplatform::RequestRoutes requests;
  requests.Install(fake);
  const std::vector<std::pair<std::string, std::string>> items = {
      {"F1", "contract.pdf"},            // as named
      {"F-missing", ""},                 // no name here nor on the platform
      {"F-named", ""},                   // the platform's file record names it
      {"F4", "../../etc/passwd"},        // path elements go
      {"F5", "C:\\docs\\contract.pdf"},  // so do drive and backslashes; the name is taken
  };
  Json envelope = Json::array();
  for (std::size_t i = 0; i < items.size(); ++i)
    envelope.push_back({{"link", links[i]}, {"file_id", items[i].first}, {"filename", items[i].second}});
  requests.PutRequest(Json{{"id", "sr-zip"}, {"envelope_items", envelope}}, {});
  // The file record answers the request's signer only.
  fake.On("GET", "/file/F-named", [](const Recorded& r, const std::smatch&) {
    if (r.Header("Authorization") != "Bearer tok-zip") return Answer::JSON({{"message", "no access"}}, 403);
    return Answer::JSON({{"id", "F-named"}, {"name", "from-platform.pdf"}});
  });
  // The request link is a short link of the platform; the key travels in its fragment only.
  store.PutRedirect("ShortReq0001", "https://app.example/sign?signatureRequestID=sr-zip&signerToken=tok-zip");
  fake.ClearRequests();

  auto r = run({"download", "-o", path("docs.zip"), fake.URL() + "/ShortReq0001" + fragment});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");

  EXPECT_EQ(unzip({"-t", path("docs.zip")}).status, 0);
  auto listed = unzip({"-Z1", path("docs.zip")});
  ASSERT_EQ(listed.status, 0);
  const std::vector<std::string> want = {"contract.pdf", "Unknown-name-1.pdf", "from-platform.pdf", "passwd",
                                         "contract (2).pdf"};
  std::vector<std::string> entries;
  std::istringstream lines(listed.out);
  for (std::string l; std::getline(lines, l);) entries.push_back(l);
  ASSERT_EQ(entries, want);
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto entry = unzip({"-p", path("docs.zip"), want[i]});
    EXPECT_EQ(entry.status, 0) << want[i];
    EXPECT_TRUE(entry.out == bytes[i]) << want[i] << " does not hold document " << i;
  }

  // The request and the file records were read with the signer's token; the missing file was
  // asked for and answered 404.
  auto asked = fake.Requests("GET", "/signature/request/sr-zip");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Header("Authorization"), "Bearer tok-zip");
  EXPECT_EQ(fake.Count("GET", "/file/F-missing"), 1u);
  EXPECT_EQ(fake.Count("GET", "/file/F1"), 0u);
  // No key left the program, nor showed in its messages.
  for (const auto& req : fake.Requests()) {
    EXPECT_EQ(req.path.find(fragment.substr(1)), std::string::npos) << req.path;
    EXPECT_EQ(req.query.find(fragment.substr(1)), std::string::npos) << req.path;
  }
  EXPECT_EQ(r.err.find(fragment.substr(1)), std::string::npos);
}

TEST_F(DownloadAndIdentityCommands, LinkWithoutFilesDownloadsAnEmptyZip) {
  // A request whose envelope holds no item: the link resolves to no files.
  fakeplatform::RequestRoutes requests;
  requests.Install(fake);
  requests.PutRequest(Json{{"id", "sr-empty"}, {"envelope_items", Json::array()}}, {});
  store.PutRedirect("ShortNone001", "https://app.example/sign?signatureRequestID=sr-empty&signerToken=tok-empty");
  const std::string link =
      fake.URL() + "/ShortNone001#" + tess::pdf::crypt::Base64URLEncode(*tess::pdf::crypt::HexDecode(kKey));

  auto r = run({"download", "-o", path("none.zip"), link});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  // The end record alone (22 bytes); Info-ZIP's unzip tests it with its warning status and the
  // note that the archive is empty, as it does for any archive without entries.
  EXPECT_EQ(ReadFile(path("none.zip")), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  auto tested = unzip({"-t", path("none.zip")});
  EXPECT_EQ(tested.status, 1) << tested.out << tested.err;
  EXPECT_THAT(tested.out + tested.err, HasSubstr("zipfile is empty"));
}

TEST_F(DownloadAndIdentityCommands, ArgumentRules) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"download"}, {"download", "a", "b"}, {"delete-access"}, {"delete-access", "a", "b"}, {"identity", "status"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_THAT(r.out + r.err, HasSubstr("accepts 1 arg(s), received")) << args.front();
  }
}

TEST_F(DownloadAndIdentityCommands, IdentityCreateAndStatus) {
  fake.On("POST", "/user/identity/verify", [](const Recorded&, const std::smatch&) {
    return Answer::JSON({{"uid", "ident-1"}, {"verification_url", "https://ident.example/start?id=1&lang=de"}});
  });
  auto r = run({"identity", "create", "--first-name", "Erika", "--last-name", "Muster", "--mobile-phone", "+41790000000",
                "--email", "erika@example.com", "--document-type", "passport", "--jurisdiction", "ZertES"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\n  \"uid\": \"ident-1\",\n  \"identification_url\": \"https://ident.example/start?id=1&lang=de\"\n}\n");
  auto sent = fake.Requests("POST", "/user/identity/verify");
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["email"], "erika@example.com");
  EXPECT_EQ((*body)["given_name"], "Erika");
  EXPECT_EQ((*body)["family_name"], "Muster");
  EXPECT_EQ((*body)["phone_number"], "+41790000000");
  EXPECT_EQ((*body)["document_type"], "passport");
  EXPECT_EQ((*body)["signature_jurisdiction"], "ZertES");

  docs.identityStatus = "verified";
  docs.identity = {{"identification_method", "video"}};
  r = run({"identity", "status", "ident-9"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"ident-9\",\n  \"status\": \"verified\",\n  \"identification_method\": \"video\"\n}\n");
  EXPECT_EQ(fake.Count("GET", "/user/identity/ident-9"), 1u);
}

TEST_F(DownloadAndIdentityCommands, IdentityCreateRequiresItsFlags) {
  const std::vector<std::string> all = {"--first-name", "E", "--last-name", "M", "--mobile-phone", "1",
                                        "--email",      "e@x", "--jurisdiction", "eIDAS"};
  for (std::size_t drop = 0; drop < all.size(); drop += 2) {
    std::vector<std::string> args = {"identity", "create"};
    for (std::size_t i = 0; i < all.size(); i += 2) {
      if (i == drop) continue;
      args.push_back(all[i]);
      args.push_back(all[i + 1]);
    }
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << all[drop];
    EXPECT_THAT(r.out + r.err, HasSubstr(all[drop].substr(2))) << all[drop];
  }
  std::vector<std::string> withArg = {"identity", "create", "extra"};
  withArg.insert(withArg.end(), all.begin(), all.end());
  EXPECT_EQ(run(withArg).status, 1);
  EXPECT_EQ(fake.Count("POST", "/user/identity/verify"), 0u);
}

}  // namespace
}  // namespace tess::e2e
