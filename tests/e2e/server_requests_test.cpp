// The signature-request routes of `tessellarium server`, run as a process on a free loopback port
// against the fake platform and talked to with curl: creation from each body form (a PDF, a JSON
// list of archive links, uploaded files, a form list of links with multi-document links
// expanded), the query switches and their truthiness rules, the one-shot request's own reading,
// and every management route with its answers.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pdf/processor.hpp"
#include "net/url.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"
#include "tests/e2e/request_records.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/evidence_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/request_routes.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
namespace crypt = tess::pdf::crypt;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using harness::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kKey = "8f1c6a3e5b7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a";

class ServerRequests : public RequestFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(setUpPlatform("tess-e2e-srvreq"));
    port = harness::freePort();
    ASSERT_TRUE(server.Start(harness::serverArgs(fake.URL(), port)));
    ASSERT_TRUE(server.WaitListening(port)) << server.Err();
  }
  void TearDown() override {
    server.Stop();
    DocumentFixture::TearDown();
  }

  Reply curl(const std::string& method, const std::string& target, std::vector<std::string> extra = {}) {
    return harness::curl(dir, port, method, target, std::move(extra));
  }
  Reply postPDF(const std::string& target, const std::string& file, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-H", "Content-Type: application/pdf", "--data-binary", "@" + file});
    return curl("POST", target, extra);
  }
  Reply postJSON(const std::string& target, const Json& body, std::vector<std::string> extra = {}) {
    WriteFile(dir / "body.json", body.dump());
    extra.insert(extra.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + path("body.json")});
    return curl("POST", target, extra);
  }
  Json lastBatch() const {
    auto b = reqs.Batches();
    return b.empty() ? Json() : b.back();
  }
  Json lastItems() const {
    Json b = lastBatch();
    return b.is_null() ? Json::array() : b["signers"][0]["envelope_items"];
  }
  // The sample prepared through the server (no archive id: the platform knows it by its hash),
  // written to `name`; its Keccak-256 hash.
  std::string prepared(std::string_view name) {
    Reply r = postPDF("/prepare", path("sample.pdf"));
    EXPECT_EQ(r.status, 200) << r.body;
    WriteFile(path(name), r.body);
    fake.ClearRequests();
    return crypt::Keccak256::SumHex0x(r.body);
  }
  // An archive link of a prepared copy of the sample stored in the archive under kKey (its
  // archive id in `id`).
  std::string uploaded(std::string* id = nullptr) {
    Reply r = postPDF("/prepare?upload=true&additional-page=false&encryption-key=" + kKey, path("sample.pdf"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(r.Header("location"), HasSubstr("#"));
    if (id != nullptr) *id = r.Header("file-id");
    return r.Header("location");
  }
  // The platform's user signs with PAdES, so a preparation records where the signature goes.
  void padesUser() {
    fake.Update([this] { docs.padesSign = true; });
  }
  // Where the prepared document puts its signature: "additional_page" for a signature page.
  std::string placementOf(const std::string& pdf) {
    auto processor = tess::cli::pdf::NewProcessor();
    if (!processor) return "<no processor>";
    tess::cli::pdf::MemoryDocument doc(pdf);
    auto md = (*processor)->GetMetadata(doc);
    return md ? md->DocumentOptions.SignaturePlacement : "<" + md.error().text() + ">";
  }
  // The document of the last archive upload, opened with `key`.
  std::string lastStored(const std::string& key = kKey) {
    auto stored = fake.Requests("POST", "/storage");
    if (stored.empty()) return "";
    auto doc = crypt::DecryptFile(stored.back().body, key, "", "");
    return doc ? *doc : "";
  }

  harness::ServerProcess server;
  int port = 0;
};

// A listed request of the Swiss jurisdiction.
Json listedSwissRequest(const std::string& id, const std::string& uid, const std::string& email,
                        const std::string& fileID) {
  return listedRequest(id, uid, email, fileID, "CH");
}

// A PDF body is one document named by the query; the signer link comes back as it is (a plain
// "&") without send e-mail, and HTML-escaped in the record answer with it.
TEST_F(ServerRequests, CreateFromAPDFBody) {
  for (const std::string route : {"/request", "/request/create"}) {
    SCOPED_TRACE(route);
    Reply r = postPDF(route + "?email=bob@example.com&digital-twin=true&filename=contract.pdf&legal-weight=AES"
                              "&jurisdiction=CH&page=1&px=20&py=30&encryption-key=" + kKey,
                      path("sample.pdf"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_THAT(r.body, HasSubstr("&signerToken=tok-"));
    EXPECT_THAT(r.body, Not(HasSubstr("\\u0026")));
    const std::string link = r.JSON()["request_url"];
    EXPECT_THAT(link, StartsWith("https://app.example/sign?"));
    const Json items = lastItems();
    ASSERT_EQ(items.size(), 1u) << lastBatch().dump();
    EXPECT_EQ(items[0]["filename"], "contract.pdf");
    EXPECT_EQ(items[0]["legal_weight"], "AES");
    EXPECT_EQ(items[0]["jurisdiction"], "CH");
    EXPECT_EQ(lastBatch()["signers"][0]["email"], "bob@example.com");
    EXPECT_EQ(Json::parse(lastBatch()["signers"][0]["signature_position"].get<std::string>()),
              Json({{"pageNo", 1}, {"llx", 20}, {"lly", 30}}));
  }
  Reply mailed = postPDF("/request?send-email=true&email=bob@example.com", path("sample.pdf"));
  ASSERT_EQ(mailed.status, 200) << mailed.body;
  EXPECT_THAT(mailed.body, HasSubstr("\\u0026signatureRequestID=sr-"));

  // Reading failures answer before the platform is asked to create anything.
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/request?send-email=true", {}, 400, "email param is required when used in conjunction with sendEmail"},
      {"/request?email=b@x.example", {"-H", "Content-Type:"}, 400, "invalid content type: \"mime: no media type\""},
      {"/request?email=b@x.example", {"-H", "Content-Type: text/plain"}, 400, "Unsupported content type \"text/plain\""},
      {"/request?placeholder-id=nowhere", {}, 400, ""},
      {"/request?page=1.5", {}, 400, ""},
      {"/request?signature-positions=%7B%22pageNo%22%3A1%7D&signature-positions=%7Bbad", {}, 400, ""},
      {"/request?signature-card=%7Bnope", {}, 400, "failed to parse signature-card JSON: "},
      {"/request?digital-twin=true&additional-page=false&qr-llx=1&qr-lly=2&qr-height=3", {}, 400,
       "\"missing or incorrect required parameter for manual Digital Twin placement: qr-page\"\n"},
      {"/request", {"-H", "Accept-Language: de-CH,de;q=0.9"}, 400, ""},
  };
  const std::size_t before = reqs.Batches().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> args = c.headers;
    args.insert(args.end(), {"--data-binary", "@" + path("sample.pdf")});
    if (c.headers.empty()) args.insert(args.begin(), {"-H", "Content-Type: application/pdf"});
    Reply r = curl("POST", c.target, args);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.target.find("placeholder-id") != std::string::npos) {
      EXPECT_THAT(r.body, StartsWith("placeholder validation failed: "));
    } else if (c.target.find("page=1.5") != std::string::npos || c.target.find("signature-positions") != std::string::npos) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_THAT(r.body, StartsWith(c.body));
    }
  }
  EXPECT_EQ(reqs.Batches().size(), before);
  // The e-mail check comes before the per-request service (no configuration call).
  fake.ClearRequests();
  EXPECT_EQ(postPDF("/request?send-email=true", path("sample.pdf")).status, 400);
  EXPECT_TRUE(fake.Requests("GET", "/config").empty());
}

// The JSON form lists archive links: nothing is fetched by the route, the service reads each
// document behind its link; an entry of type "attachment" gets that legal weight.
TEST_F(ServerRequests, CreateFromAJSONListOfLinks) {
  const std::string a = uploaded(), b = uploaded();
  fake.ClearRequests();
  Reply r = postJSON("/request?email=bob@example.com&legal-weight=QES&encryption-key=" + kKey,
                     Json{{"files", Json::array({{{"url", a}, {"name", "first.pdf"}},
                                                 {{"url", b}, {"name", "annex.pdf"}, {"type", "attachment"}}})}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json items = lastItems();
  ASSERT_EQ(items.size(), 2u) << lastBatch().dump();
  EXPECT_EQ(items[0]["filename"], "first.pdf");
  EXPECT_EQ(items[0]["legal_weight"], "QES");
  EXPECT_EQ(items[1]["filename"], "annex.pdf");
  EXPECT_EQ(items[1]["legal_weight"], "attachment");
  for (const auto& item : items) EXPECT_EQ(item["link"].get<std::string>().find(kKey), std::string::npos);

  Reply bad = curl("POST", "/request?email=bob@example.com",
                   {"-H", "Content-Type: application/json", "--data-binary", "{\"files\": ["});
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(bad.body, StartsWith("code=400, message="));
}

// Uploaded files under "files", in form order, each named by its upload; another part name is
// no document; a malformed multipart body is the framework's 400 and the server serves on.
TEST_F(ServerRequests, CreateFromUploadedFiles) {
  Reply r = curl("POST", "/request?email=bob@example.com",
                 {"-F", "files=@" + path("sample.pdf"), "-F", "files=@" + path("sample.pdf") + ";filename=second.pdf",
                  "-F", "note=not a file"});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json items = lastItems();
  ASSERT_EQ(items.size(), 2u) << lastBatch().dump();
  EXPECT_EQ(items[0]["filename"], "sample.pdf");
  EXPECT_EQ(items[1]["filename"], "second.pdf");

  Reply wrongName = curl("POST", "/request?email=bob@example.com", {"-F", "file=@" + path("sample.pdf")});
  EXPECT_EQ(wrongName.status, 400);
  EXPECT_EQ(wrongName.body, "no files submitted in request form");
  Reply placeholder = curl("POST", "/request?email=bob@example.com&placeholder-id=nowhere",
                           {"-F", "files=@" + path("sample.pdf") + ";filename=named.pdf"});
  EXPECT_EQ(placeholder.status, 400);
  EXPECT_THAT(placeholder.body, StartsWith("placeholder validation failed for named.pdf: "));

  for (const std::string body : {"--XYZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.pdf\"\r\n\r\n%PDF",
                                 "garbage without any boundary", ""}) {
    SCOPED_TRACE(body);
    Reply broken = curl("POST", "/request?email=bob@example.com",
                        {"-H", "Content-Type: multipart/form-data; boundary=XYZ", "--data-binary", body});
    EXPECT_EQ(broken.status, 400) << broken.body;
    EXPECT_TRUE(server.Running());
  }
  Reply noBoundary = curl("POST", "/request?email=bob@example.com",
                          {"-H", "Content-Type: multipart/form-data", "--data-binary", "x"});
  EXPECT_EQ(noBoundary.status, 400);
  EXPECT_EQ(curl("GET", "/ping").status, 200);
}

// The form list: a multi-document signing link stands for its documents, a single link for
// itself; each is fetched with local access off and named by the last element of its link.
TEST_F(ServerRequests, CreateFromAFormListOfLinks) {
  std::vector<std::string> uris;
  Json items = Json::array();
  for (const std::string name : {"d1", "d2", "d3"}) {
    uris.push_back(uploaded());
    items.push_back({{"link", withoutFragment(uris.back())}, {"file_id", name}, {"filename", name + ".pdf"},
                     {"status", "pending"}});
  }
  Json record = listedSwissRequest("sr-multi", "uid-m", "bob@example.com", "d1");
  record["envelope_items"] = items;
  reqs.PutRequest(record, {"d1", "d2", "d3"});
  std::string multi = "https://app.example/sign?signatureRequestID=sr-multi";
  for (std::size_t i = 0; i < uris.size(); ++i)
    multi += "&file-d" + std::to_string(i + 1) + "=" + net::QueryEscape(withoutFragment(uris[i]));
  multi += "#" + fragmentOf(uris[0]);
  const std::string archived = uploaded();
  const std::string single =
      "https://app.example/sign?file=" + net::QueryEscape(withoutFragment(archived)) + "#" + fragmentOf(archived);
  fake.ClearRequests();

  // The request has a key of its own: the documents' key reaches the platform only wrapped.
  const std::string requestKey(kKey.rbegin(), kKey.rend());
  Reply r = curl("POST", "/request?email=bob@example.com&encryption-key=" + requestKey,
                 {"--data-urlencode", "files=" + multi, "--data-urlencode", "files=" + single});
  ASSERT_EQ(r.status, 200) << r.body << "\n" << single;
  const Json sent = lastItems();
  ASSERT_EQ(sent.size(), 4u) << lastBatch().dump();
  std::set<std::string> expanded;
  for (int i = 0; i < 3; ++i) {
    expanded.insert(withoutFragment(sent[i]["link"].get<std::string>()));
    EXPECT_THAT(sent[i]["filename"].get<std::string>(), StartsWith("sign?"));
  }
  EXPECT_EQ(expanded, (std::set<std::string>{withoutFragment(uris[0]), withoutFragment(uris[1]), withoutFragment(uris[2])}));
  EXPECT_EQ(withoutFragment(sent[3]["link"].get<std::string>()), withoutFragment(archived));
  EXPECT_THAT(sent[3]["filename"].get<std::string>(), StartsWith("sign?file="));
  // A file name never carries a link's key.
  for (const auto& item : sent) EXPECT_EQ(item["filename"].get<std::string>().find('#'), std::string::npos);
  for (const auto& req : fake.Requests()) EXPECT_EQ(req.body.find(fragmentOf(single)), std::string::npos) << req.path;

  // A local path is never opened; a link that fails to load is named without its key.
  Reply local = curl("POST", "/request?email=bob@example.com", {"--data-urlencode", "files=" + path("sample.pdf")});
  EXPECT_EQ(local.status, 400);
  EXPECT_THAT(local.body, StartsWith("could not load file "));
  Reply missing = curl("POST", "/request?email=bob@example.com",
                       {"--data-urlencode", "files=" + fake.URL() + "/nothing/here#secretkey"});
  EXPECT_EQ(missing.status, 400);
  EXPECT_THAT(missing.body, StartsWith("could not load file "));
  EXPECT_THAT(missing.body, Not(HasSubstr("secretkey")));
  Reply none = curl("POST", "/request?email=bob@example.com", {"--data-urlencode", "other=x"});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "no files submitted in request form");
  Reply notURL = curl("POST", "/request?email=bob@example.com", {"--data-urlencode", "files=%zz:bad"});
  EXPECT_EQ(notURL.status, 500);
  EXPECT_EQ(notURL.body, "{\"message\":\"Internal Server Error\"}\n");
}

// The query switches: exact "true", any-case true, and the signature page that only an exact
// "false" turns off.
TEST_F(ServerRequests, QuerySwitchesAndTheirTruthiness) {
  struct Case {
    std::string query;
    std::string what;  // the observed switch
    bool on;
  };
  const std::vector<Case> cases = {
      {"one-shot=True", "platform request", true},
      {"one-shot=1", "platform request", true},
      {"auto-sign=True", "auto_sign", true},
      {"auto-sign=tRuE", "auto_sign", true},
      {"auto-sign=1", "auto_sign", false},
      {"selective-sign=true", "selective_signing", true},
      {"selective-sign=True", "selective_signing", false},
      {"force-account=true", "enforce_account_signing", true},
      {"force-account=TRUE", "enforce_account_signing", false},
      {"send-email=true", "send_email", true},
      {"send-email=TRUE", "send_email", false},
      {"no-prepare=TRUE", "no-prepare", true},
      {"no-prepare=yes", "no-prepare", false},
      {"additional-page=false", "signature page", false},
      {"additional-page=FALSE", "signature page", true},
      {"additional-page=0", "signature page", true},
  };
  padesUser();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    fake.ClearRequests();
    const std::size_t before = reqs.Batches().size();
    Reply r = postPDF("/request?email=bob@example.com&encryption-key=" + kKey + "&" + c.query, path("sample.pdf"));
    if (c.what == "no-prepare" && c.on) {
      // An unprepared document cannot be requested as it is.
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_THAT(r.JSON().get<std::string>(), HasSubstr("unprocessed_file"));
      EXPECT_EQ(reqs.Batches().size(), before);
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(reqs.Batches().size(), before + 1);
    const Json signer = lastBatch()["signers"][0];
    if (c.what == "signature page") {
      EXPECT_EQ(placementOf(lastStored()), c.on ? "additional_page" : "manual");
    } else if (c.what == "send_email") {
      EXPECT_EQ(r.body.find("\\u0026") != std::string::npos, c.on) << r.body;
      EXPECT_EQ(lastBatch().value("send_email", false), c.on);
    } else if (c.what != "platform request" && c.what != "no-prepare") {
      EXPECT_EQ(signer.value(c.what, false), c.on) << signer.dump();
    }
  }
}

// The one-shot request reads its own parameters: the e-mail and phone decoded a second time
// (a malformed escape is refused before anything is prepared); its failures are JSON strings.
TEST_F(ServerRequests, OneShotRequestReading) {
  struct Case {
    std::string query;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"email=a%25zz", "bad value \"a%zz\" for query parameter 'email': invalid URL escape \"%zz\""},
      {"email=ok%2540x.example&mobile-phone=%25", "bad value \"%\" for query parameter 'mobile-phone': invalid URL escape \"%\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    fake.ClearRequests();
    Reply r = postPDF("/request?one-shot=true&" + c.query, path("sample.pdf"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(fake.Requests("GET", "/config").empty());
  }
  // No send-email check on this route, and no batch: the documents are archived for the one-shot
  // service, whose failure is a JSON string 500.
  fake.ClearRequests();
  Reply r = postPDF("/request?one-shot=true&send-email=true&encryption-key=" + kKey, path("sample.pdf"));
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_TRUE(r.JSON().is_string()) << r.body;
  EXPECT_TRUE(reqs.Batches().empty());
  EXPECT_EQ(fake.Requests("POST", "/storage").size(), 1u);
  EXPECT_THAT(lastStored(), StartsWith("%PDF"));
}

TEST_F(ServerRequests, StatusEditCancelAndList) {
  const std::string hash = prepared("prepared.pdf");
  reqs.PutRequest(listedSwissRequest("seed-1", "uid-a", "alice@example.com", hash), {hash});
  reqs.PutRequest(listedSwissRequest("seed-2", "uid-b", "bob@example.com", hash), {hash});

  // list: the uploaded part "file", or a link in the form value "url".
  Reply listed = curl("POST", "/request/list", {"-F", "file=@" + path("prepared.pdf")});
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.JSON().size(), 2u);
  EXPECT_THAT(listed.body, HasSubstr("a\\u0026b.pdf"));
  fake.ClearRequests();
  Reply neither = curl("POST", "/request/list", {"--data-urlencode", "x=1"});
  EXPECT_EQ(neither.status, 400);
  EXPECT_EQ(neither.JSON()["error_code"], "unknown_error");
  EXPECT_TRUE(sentTo("GET", "/signature/").empty());
  Reply notALink = curl("POST", "/request/list", {"--data-urlencode", "url=" + path("prepared.pdf")});
  EXPECT_EQ(notALink.status, 400);
  EXPECT_EQ(notALink.JSON()["error_code"], "unable_to_open_input_file");
  EXPECT_EQ(notALink.JSON()["message"], "Failed to open input file");
  Reply unknown = curl("POST", "/request/list", {"-F", "file=@" + path("sample.pdf")});
  EXPECT_NE(unknown.status, 200);
  EXPECT_TRUE(unknown.JSON().contains("error_code")) << unknown.body;

  // status of a request by its signer link.
  Reply created = postPDF("/request?email=dora@example.com&digital-twin=true&encryption-key=" + kKey, path("sample.pdf"));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string link = created.JSON()["request_url"];
  Reply status = curl("GET", "/request/status?request_url=" + net::QueryEscape(link));
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.JSON()["signer"]["email"], "dora@example.com");
  EXPECT_EQ(status.JSON()["envelope_items"].size(), 1u);
  EXPECT_EQ(status.JSON()["cancelled"], false);
  Reply noLink = curl("GET", "/request/status");
  EXPECT_EQ(noLink.status, 500);
  EXPECT_EQ(noLink.JSON()["error_code"], "invalid_request_url");

  // edit: 204; the checks come before the body and the platform.
  fake.ClearRequests();
  Reply noEmail = postPDF("/request/edit?new-name=Robert", path("prepared.pdf"));
  EXPECT_EQ(noEmail.status, 400);
  EXPECT_EQ(noEmail.body, "email param is required");
  Reply nothingNew = postPDF("/request/edit?email=bob@example.com", path("prepared.pdf"));
  EXPECT_EQ(nothingNew.status, 400);
  EXPECT_EQ(nothingNew.body, "either new-email or new-name param is required");
  EXPECT_TRUE(fake.Requests().empty());
  Reply edited = postPDF("/request/edit?email=BOB@example.com&new-name=Robert", path("prepared.pdf"));
  EXPECT_EQ(edited.status, 204) << edited.body;
  auto posts = fake.Requests("POST", "/signature/request");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body), Json({{"id", "seed-2"}, {"name", "Robert"}, {"email", ""}}));

  // cancel: 204; a signer without a request is the error record 404.
  Reply cancelled = postPDF("/request/cancel?email=alice@example.com&note=sorry", path("prepared.pdf"));
  EXPECT_EQ(cancelled.status, 204) << cancelled.body;
  auto del = sentTo("DELETE", "/signature/");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].path, "/signature/" + hash + "/uid-a");
  EXPECT_EQ(Json::parse(del[0].body), Json({{"note", "sorry"}}));
  Reply nobody = postPDF("/request/cancel?email=carol@example.com", path("prepared.pdf"));
  EXPECT_EQ(nobody.status, 404);
  EXPECT_EQ(nobody.JSON()["error_code"], "signer_not_found");
  EXPECT_EQ(nobody.JSON()["message"], "There is no signer with email carol@example.com");
  Reply noEmailCancel = postPDF("/request/cancel", path("prepared.pdf"));
  EXPECT_EQ(noEmailCancel.status, 400);
  EXPECT_EQ(noEmailCancel.JSON()["error_code"], "missing_parameter");
}

TEST_F(ServerRequests, CancelAllAndRemind) {
  Reply twin = postPDF("/prepare?digital-twin=true&encryption-key=" + kKey, path("sample.pdf"));
  ASSERT_EQ(twin.status, 200) << twin.body;
  WriteFile(path("twin.pdf"), twin.body);
  const std::string uid = twin.Header("file-id");
  ASSERT_FALSE(uid.empty());
  reqs.PutRequest(listedSwissRequest("sr-1", "uid-a", "alice@example.com", uid), {uid});
  reqs.PutRequest(listedSwissRequest("sr-2", "uid-b", "bob@example.com", uid), {uid});
  fake.ClearRequests();
  Reply all = postPDF("/request/cancel/all?note=all%20gone", path("twin.pdf"));
  EXPECT_EQ(all.status, 204) << all.body;
  auto del = sentTo("DELETE", "/file/");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].path, "/file/" + net::PathEscape(uid) + "/signature/request");
  EXPECT_EQ(Json::parse(del[0].body), Json({{"note", "all gone"}}));
  EXPECT_TRUE(reqs.Requests()["sr-1"]["cancelled"].get<bool>());
  // A file without requests: the error record with its status.
  Reply other = postPDF("/prepare?digital-twin=true&encryption-key=" + kKey, path("sample.pdf"));
  ASSERT_EQ(other.status, 200);
  WriteFile(path("other.pdf"), other.body);
  Reply again = postPDF("/request/cancel/all", path("other.pdf"));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.JSON()["error_code"], "file_not_found");

  // remind: 200 with an empty body; the link is required; platform refusals as carried.
  fake.ClearRequests();
  Reply missing = curl("POST", "/request/remind");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "request_url param is required");
  Reply reminded = curl("POST", "/request/remind?message=please&request_url=" +
                                    net::QueryEscape("https://app.example/sign?signatureRequestID=sr-1#" + kKey));
  EXPECT_EQ(reminded.status, 200);
  EXPECT_EQ(reminded.body, "");
  auto sent = fake.Requests("POST", "/signing-processes/send-invitation");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), Json({{"signature_request_id", "sr-1"}, {"message", "please"}}));
  for (int status : {403, 404, 502}) {
    SCOPED_TRACE(status);
    fake.On("POST", "/signing-processes/send-invitation", Answer::Status(status, "{\"message\":\"no\"}"));
    Reply refused = curl("POST", "/request/remind?request_url=" +
                                     net::QueryEscape("https://app.example/sign?signatureRequestID=sr-1"));
    EXPECT_EQ(refused.status, status == 502 ? 500 : status);
    EXPECT_TRUE(refused.JSON().is_string()) << refused.body;
  }
  Reply badLink = curl("POST", "/request/remind?request_url=" + net::QueryEscape("https://app.example/sign?x=1#" + kKey));
  EXPECT_EQ(badLink.status, 500);
  EXPECT_THAT(badLink.body, Not(HasSubstr(kKey)));
}

// Added files: the query binder's booleans, the body forms, and a fixed answer for a failure.
TEST_F(ServerRequests, AddFiles) {
  Reply created = postPDF("/request?email=bob@example.com&digital-twin=true&encryption-key=" + kKey, path("sample.pdf"));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string link = created.JSON()["request_url"];
  const std::string target = "/request/file/add?filename=added.pdf&request-url=" + net::QueryEscape(link);
  // Without a password the signer link's fragment is the request key, under which added files
  // are archived.
  auto keyBytes = crypt::Base64URLDecode(fragmentOf(link));
  ASSERT_TRUE(keyBytes);
  const std::string requestKey = crypt::HexEncode(*keyBytes);

  struct Case {
    std::string query;
    int status;
    std::string body;
    int signaturePage;  // on the stored document (-1: not checked)
  };
  padesUser();
  const std::vector<Case> cases = {
      {"&no-gs=1", 200, "", 1},
      {"&NO-GS=true&Digital-Twin=T", 200, "", 1},
      {"&additional-page=False", 200, "", 0},
      {"&additional-page=", 200, "", 0},
      {"&no-gs=yes", 400, "Could not decode query parameters", -1},
      {"&additional-page=off", 400, "Could not decode query parameters", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    fake.ClearRequests();
    Reply r = postPDF(target + c.query, path("sample.pdf"));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.body);
    if (c.status != 200) {
      EXPECT_TRUE(sentTo("POST", "/signature/request/").empty());
      continue;
    }
    auto posts = sentTo("POST", "/signature/request/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].body)["new_envelope_items"][0]["filename"], "added.pdf");
    if (c.signaturePage >= 0) {
      EXPECT_EQ(placementOf(lastStored(requestKey)), c.signaturePage ? "additional_page" : "manual");
    }
  }

  // A JSON list of archived files.
  const std::string archived = uploaded();
  fake.ClearRequests();
  Reply json = postJSON("/request/file/add?request-url=" + net::QueryEscape(link),
                        Json{{"files", Json::array({{{"name", "from-archive.pdf"}, {"url", archived}}})}});
  EXPECT_EQ(json.status, 200) << json.body;
  auto posts = sentTo("POST", "/signature/request/");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body)["new_envelope_items"][0]["filename"], "from-archive.pdf");

  Reply text = curl("POST", target, {"-H", "Content-Type: text/plain", "--data-binary", "x"});
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(text.body, "Expected a JSON or PDF body");
  Reply badJSON = curl("POST", target, {"-H", "Content-Type: application/json", "--data-binary", "[1"});
  EXPECT_EQ(badJSON.status, 400);
  EXPECT_EQ(badJSON.body, "Could not decode request body");
  // A malformed string (a raw control character) in a link: the parser quotes the whole string,
  // but the log line only says where the error is.
  std::ofstream(path("bad-link.json"), std::ios::binary) << "{\"files\":[{\"url\":\"https://a.example/x#SECRETKEY\x01\"}]}";
  Reply badLink = curl("POST", target, {"-H", "Content-Type: application/json", "--data-binary", "@" + path("bad-link.json")});
  EXPECT_EQ(badLink.status, 400);
  EXPECT_EQ(badLink.body, "Could not decode request body");
  EXPECT_THAT(server.Output(), HasSubstr("line 1, column"));
  EXPECT_THAT(server.Output(), Not(HasSubstr("SECRETKEY")));
  Reply noType = curl("POST", target, {"-H", "Content-Type:", "--data-binary", "x"});
  EXPECT_EQ(noType.status, 400);
  EXPECT_EQ(noType.body, "invalid content type: \"mime: no media type\"");
  // Whatever the cause, the same JSON string.
  Reply failed = postPDF("/request/file/add?request-url=" + net::QueryEscape("https://app.example/sign?x=1"),
                         path("sample.pdf"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "\"Could not add new file to signature request\"\n");
  EXPECT_THAT(server.Output(), Not(HasSubstr(kKey)));
}

TEST_F(ServerRequests, FileStatus) {
  std::string uid;
  const std::string archived = uploaded(&uid);
  ASSERT_FALSE(uid.empty());
  reqs.PutRequest(listedSwissRequest("sr-1", "uid-a", "alice@example.com", uid), {uid});
  const std::string link =
      "https://app.example/sign?file=" + net::QueryEscape(withoutFragment(archived)) + "#" + fragmentOf(archived);
  Reply r = curl("GET", "/request/file/status?file_url=" + net::QueryEscape(link));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/json");
  const Json j = r.JSON();
  ASSERT_EQ(j["signature_requests"].size(), 1u) << r.body;
  EXPECT_EQ(j["signature_requests"][0]["signer"]["email"], "alice@example.com");

  Reply local = curl("GET", "/request/file/status?file_url=" + net::QueryEscape(path("sample.pdf")));
  EXPECT_EQ(local.status, 400);
  EXPECT_EQ(local.JSON()["error_code"], "unable_to_open_input_file");
}

// The evidence of a request's verified signers streamed as a zip; no verified signer is a 404
// JSON string; an empty body binds nothing and the empty link does not parse.
TEST_F(ServerRequests, Evidence) {
  fakeplatform::EvidenceRoutes ev;
  ev.fileIdentities = {{"F1", Json::array({Json{{"uid", "i-1"}, {"status", "pending"}},
                                           Json{{"uid", "i-2"}, {"status", "verified"}},
                                           Json{{"uid", "i-3"}, {"status", "verified"}}})},
                       {"F2", Json::array({Json{{"uid", "i-4"}, {"status", "pending"}}})}};
  ev.evidence = {{"i-2", "evidence two"}, {"i-3", "evidence three"}};
  ev.Install(fake);

  Reply zip = postJSON("/request/evidence",
                       Json{{"request_url", "https://app.example/files/F1?t=signer-token&process_id=#" + kKey}, {"all", true}});
  ASSERT_EQ(zip.status, 200) << zip.body;
  EXPECT_EQ(zip.Header("content-type"), "application/zip");
  WriteFile(path("evidence.zip"), zip.body);
  EXPECT_EQ(std::system(("unzip -t '" + path("evidence.zip") + "' > /dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("unzip -Z1 '" + path("evidence.zip") + "' > '" + path("names.txt") + "'").c_str()), 0);
  EXPECT_EQ(ReadFile(path("names.txt")), "i-2.zip\ni-3.zip\n");

  Reply none = postJSON("/request/evidence", Json{{"request_url", "https://app.example/files/F2?t=tok"}});
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.JSON(), "no evidence found");
  Reply empty = curl("POST", "/request/evidence", {"-H", "Content-Type: application/json", "--data-binary", ""});
  EXPECT_EQ(empty.status, 400);
  EXPECT_TRUE(empty.JSON().is_string()) << empty.body;
  Reply broken = curl("POST", "/request/evidence", {"-H", "Content-Type: application/json", "--data-binary", "{"});
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.JSON().is_string()) << broken.body;
  EXPECT_THAT(server.Output(), Not(HasSubstr(kKey)));
  fake.Stop();  // before `ev`, whose routes it calls, goes
}

}  // namespace
}  // namespace tess::e2e
