// The signature-request commands through the real binary against the fake platform: creation in
// the three password modes (the item link opens with the request key to the archived
// document), attachments, the signature card and send-email rules, and the management commands
// with the exact requests the platform receives.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"
#include "net/url.hpp"
#include "tests/e2e/process.hpp"
#include "tests/e2e/request_records.hpp"
#include "tests/e2e/test_files.hpp"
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
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kKey = "8f1c6a3e5b7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a";

class RequestCommands : public RequestFixture {
 protected:
  void SetUp() override { setUpPlatform("tess-e2e-req"); }
  Json batch(std::size_t i = 0) const {
    auto b = reqs.Batches();
    return i < b.size() ? b[i] : Json();
  }
  // A prepared copy of the sample at `name` (it carries no file uid, so the platform knows it by
  // its whole-document hash) and that hash.
  std::string prepared(std::string_view name) {
    auto r = run({"prepare", "-o", path(name), path("sample.pdf")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    fake.ClearRequests();
    return crypt::Keccak256::SumHex0x(ReadFile(path(name)));
  }
  // A password-protected request for the sample (auto password): its signer link and password.
  struct ProtectedRequest {
    std::string link, password;
  };
  ProtectedRequest protectedRequest() {
    auto created = run({"request", "create", "--email", "bob@example.com", "--digital-twin", "--encryption-key", kKey,
                        "--with-password", path("sample.pdf")});
    EXPECT_EQ(created.status, 0) << created.out << created.err;
    auto out = Json::parse(created.out, nullptr, false);
    if (!out.is_object()) return {};
    return {out.value("request_url", ""), out.value("password", "")};
  }
};

// The request key from a signer link's fragment, unwrapped with the password, opens the item
// link's key, which opens the document the archive received.
TEST_F(RequestCommands, CreateInTheThreePasswordModes) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string algorithm;
  };
  const std::vector<Case> cases = {
      {"no password", {}, ""},
      {"auto password", {"--with-password"}, "xor-b58"},
      {"custom password", {"--custom-password", "open sesame"}, "xor-argon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRequests();
    std::vector<std::string> args = {"request", "create", "--email", "bob@example.com", "--digital-twin",
                                     "--encryption-key", kKey};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(path("sample.pdf"));
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto out = Json::parse(r.out);
    const std::string link = out["request_url"].get<std::string>();
    const std::string password = out.value("password", "");
    EXPECT_EQ(password.empty(), c.algorithm.empty());
    if (c.name == "custom password") {
      EXPECT_EQ(password, "open sesame");
    }
    // Signer link: /sign, sorted query, the request key in the fragment only.
    EXPECT_THAT(link, ::testing::StartsWith("https://app.example/sign?lang=en&signatureRequestID=sr-"));
    EXPECT_THAT(link, HasSubstr("&signerToken=tok-"));
    const std::string fragment = fragmentOf(link);
    const auto amp = fragment.find('&');
    EXPECT_EQ(amp == std::string::npos ? "" : fragment.substr(amp + 1), c.algorithm);
    if (c.algorithm.empty()) {
      EXPECT_EQ(fragment.size(), 44u);
    }
    auto keyBytes = crypt::Base64URLDecode(fragment.substr(0, amp));
    ASSERT_TRUE(keyBytes);
    EXPECT_THAT(r.err, Not(HasSubstr(fragment.substr(0, amp))));

    auto sent = fake.Requests("POST", "/signature/no-id/request");
    ASSERT_EQ(sent.size(), 1u);
    auto body = sent[0].BodyJSON();
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["encryption_params"]["encryption_key"], fragment.substr(0, amp));
    EXPECT_EQ((*body)["encryption_params"]["password_algorithm"], c.algorithm);
    const auto& item = (*body)["signers"][0]["envelope_items"][0];
    auto sealed = crypt::Base64URLDecode(fragmentOf(item["link"].get<std::string>()));
    ASSERT_TRUE(sealed);
    auto docKey = crypt::DecryptFile(*sealed, crypt::HexEncode(*keyBytes), password, c.algorithm);
    ASSERT_TRUE(docKey) << docKey.error().text();
    ASSERT_EQ(docKey->size(), 64u);

    auto stored = fake.Requests("POST", "/storage");
    ASSERT_EQ(stored.size(), 1u);
    auto document = crypt::DecryptFile(stored[0].body, *docKey, "", "");
    ASSERT_TRUE(document) << document.error().text();
    EXPECT_TRUE(document->starts_with("%PDF"));
  }
}

TEST_F(RequestCommands, OlderRequestFormPrintsTheLink) {
  // `request` has no preparation flags of its own: their defaults apply.
  auto r = run({"request", "--email", "bob@example.com", "--name", "Bob", "--send-email", path("sample.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // One line: the link, without a signer token since the platform e-mails the signer.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_THAT(r.out, HasSubstr("/sign?"));
  EXPECT_THAT(r.out, Not(HasSubstr("signerToken")));
  auto b = batch();
  EXPECT_EQ(b["send_email"], true);
  EXPECT_EQ(b["signers"][0]["email"], "bob@example.com");
  EXPECT_EQ(b["signers"][0]["envelope_items"][0]["filename"], "sample.pdf");
}

TEST_F(RequestCommands, SendEmailNeedsAnEmailAndTheCardMustBeJSON) {
  auto noEmail = run({"request", "create", "--send-email", path("sample.pdf")});
  EXPECT_EQ(noEmail.status, 1);
  EXPECT_THAT(noEmail.err, HasSubstr("no email specified with send-email enabled"));
  EXPECT_TRUE(fake.Requests("GET", "/user").empty());
  EXPECT_TRUE(reqs.Batches().empty());

  auto badCard = run({"request", "create", "--email", "bob@example.com", "--signature-card", "{name:", "--digital-twin",
                      path("sample.pdf")});
  EXPECT_EQ(badCard.status, 1);
  EXPECT_THAT(badCard.err, HasSubstr("failed to parse signature-card JSON: "));
  EXPECT_TRUE(reqs.Batches().empty());

  auto card = run({"request", "create", "--email", "bob@example.com", "--digital-twin", "--encryption-key", kKey,
                   "--signature-card", "{ \"name\": \"Bob B\",\n \"addDate\": true }", path("sample.pdf")});
  ASSERT_EQ(card.status, 0) << card.out << card.err;
  EXPECT_EQ(batch()["signature_card_template"], "{\"name\":\"Bob B\",\"addDate\":true}");
}

// Attachments go to the user's document store under fresh keys; a comma-joined value and a
// repeated flag name the same two files.
TEST_F(RequestCommands, AttachmentsFromCommaJoinedAndRepeatedFlags) {
  fake.On("GET", "/user", [](const fakeplatform::Recorded& r, const std::smatch&) {
    Json user = FakePlatform::DefaultUser();
    const std::string base = "http://" + r.Header("Host");
    user["features"]["digital_archive"]["shortener_url"] = base + "/shortener";
    user["features"]["digital_archive"]["template_urls"] = {{"default", ""}};
    user["features"]["esigning"]["pades_sign"] = false;
    user["features"]["document_store"] = {{"store_base_url", base + "/ext"}, {"download_base_url", base + "/ext"}};
    return Answer::JSON(user);
  });
  fake.On("PUT", "/ext/bucket/([^/]+)/document/([^/]+)", Answer::Status(200));
  WriteFile(path("a.txt"), "first attachment");
  WriteFile(path("b.txt"), "second attachment");
  const std::vector<std::vector<std::string>> forms = {
      {"--attachment", path("a.txt") + "," + path("b.txt")},
      {"--attachment", path("a.txt"), "--attachment", path("b.txt")},
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i);
    fake.ClearRequests();
    std::vector<std::string> args = {"request", "create", "--email", "bob@example.com"};
    args.insert(args.end(), forms[i].begin(), forms[i].end());
    auto r = run(args);  // no document: a request of attachments only
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Json sent = batch(i);
    const Json& atts = sent["signers"][0]["attachments"];
    ASSERT_EQ(atts.size(), 2u) << sent.dump();
    EXPECT_EQ(atts[0]["filename"], "a.txt");
    EXPECT_EQ(atts[1]["filename"], "b.txt");
    const std::string k0 = fragmentOf(atts[0]["URL"].get<std::string>());
    const std::string k1 = fragmentOf(atts[1]["URL"].get<std::string>());
    EXPECT_EQ(k0.size(), 64u);
    EXPECT_NE(k0, k1);
    // What was stored opens with the key in the link.
    auto puts = sentTo("PUT", "/ext/");
    ASSERT_EQ(puts.size(), 2u);
    auto plain = crypt::DecryptFile(puts[0].body, k0, "", "");
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, "first attachment");
  }
}

// ---- management ----

// A multi-document signing link stands for its documents: each is resolved through the
// request's record and fetched from the archive, and the batch lists them in the link's order
// before the local file. No key of a link reaches the platform.
TEST_F(RequestCommands, CreateFromAMultiDocumentLinkAndALocalFile) {
  std::vector<std::string> uris;
  Json items = Json::array();
  for (const std::string name : {"d1", "d2", "d3"}) {
    auto r = run({"prepare", "--upload", "--encryption-key", kKey, "-o", path(name + ".pdf"), path("sample.pdf")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto info = run({"info", path(name + ".pdf")});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string uri = Json::parse(info.out)["digital_archive_uri"];
    ASSERT_NE(uri.find('#'), std::string::npos);
    uris.push_back(uri);
    items.push_back({{"link", uri.substr(0, uri.find('#'))}, {"file_id", name}, {"filename", name + ".pdf"},
                     {"status", "pending"}});
  }
  Json record = listedRequest("sr-multi", "uid-m", "bob@example.com", "d1");
  record["envelope_items"] = items;
  reqs.PutRequest(record, {"d1", "d2", "d3"});
  // The documents' links without their keys; the link's fragment holds the shared document key.
  std::string multi = "https://app.example/sign?signatureRequestID=sr-multi";
  for (std::size_t i = 0; i < uris.size(); ++i)
    multi += "&file-d" + std::to_string(i + 1) + "=" + net::QueryEscape(uris[i].substr(0, uris[i].find('#')));
  multi += "#" + fragmentOf(uris[0]);
  fake.ClearRequests();

  // The request has a key of its own: the documents' key may reach the platform only wrapped.
  const std::string requestKey(kKey.rbegin(), kKey.rend());
  auto r = run({"request", "create", "--email", "bob@example.com", "--digital-twin", "--encryption-key", requestKey,
                multi, path("sample.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(reqs.Batches().size(), 1u);
  const Json sent = batch()["signers"][0]["envelope_items"];
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  for (std::size_t i = 0; i < uris.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string link = sent[i]["link"].get<std::string>();
    EXPECT_EQ(link.substr(0, link.find('#')), uris[i].substr(0, uris[i].find('#')));
    // The item's key is the document's key wrapped under the request key.
    auto sealed = crypt::Base64URLDecode(fragmentOf(link));
    ASSERT_TRUE(sealed);
    auto docKey = crypt::DecryptFile(*sealed, requestKey, "", "");
    ASSERT_TRUE(docKey) << docKey.error().text();
    EXPECT_EQ(*docKey, kKey);
  }
  EXPECT_EQ(sent[3]["filename"], "sample.pdf");
  const std::string local = sent[3]["link"].get<std::string>();
  for (const auto& u : uris) EXPECT_NE(local.substr(0, local.find('#')), u.substr(0, u.find('#')));
  // Only the local file was stored.
  EXPECT_EQ(fake.Requests("POST", "/storage").size(), 1u);
  const std::string documentKey = fragmentOf(multi);
  for (const auto& req : fake.Requests()) {
    SCOPED_TRACE(req.method + " " + req.path);
    for (const std::string& target : {req.path, req.decodedPath, req.query}) {
      EXPECT_EQ(target.find('#'), std::string::npos);
      EXPECT_EQ(target.find("%23"), std::string::npos);
    }
    for (const auto& [name, value] : req.params) EXPECT_EQ(value.find('#'), std::string::npos) << name;
    EXPECT_EQ(req.body.find(documentKey), std::string::npos);
  }
}

TEST_F(RequestCommands, ListRetriesByHashAndEscapesHTML) {
  const std::string hash = prepared("prepared.pdf");
  reqs.PutRequest(listedRequest("sr-9", "uid-9", "bob@example.com", hash), {hash});
  auto r = run({"request", "list", path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("a\\u0026b.pdf"));
  EXPECT_EQ(Json::parse(r.out)[0]["id"], "sr-9");
  auto gets = sentTo("GET", "/signature/");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[0].path, "/signature/" + hash + "/request");  // the file uid first
  EXPECT_EQ(gets[1].path, "/signature/" + hash + "/request");

  // A document never prepared carries no file id: refused as such, before any platform call.
  fake.ClearRequests();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"request", "list", path("sample.pdf")},
                                               std::vector<std::string>{"request", "cancel-all", path("sample.pdf")}}) {
    auto unknown = run(args);
    EXPECT_EQ(unknown.status, 1) << args[1];
    EXPECT_THAT(unknown.out, HasSubstr("\"error_code\": \"unprocessed_file\"")) << args[1] << unknown.out;
    EXPECT_THAT(unknown.out, HasSubstr("carries no file id")) << args[1];
    EXPECT_THAT(unknown.out, Not(HasSubstr("unknown_error"))) << args[1];
  }
  EXPECT_TRUE(sentTo("GET", "/signature/").empty());
  EXPECT_TRUE(sentTo("DELETE", "/signature/").empty());
}

TEST_F(RequestCommands, CancelMatchesTheEmailIgnoringCase) {
  const std::string uid = prepared("prepared.pdf");  // listed by the hash
  reqs.PutRequest(listedRequest("sr-1", "uid-a", "alice@example.com", uid), {uid});
  reqs.PutRequest(listedRequest("sr-2", "uid-e", "\xC3\xA9mile@example.com", uid), {uid});  // émile
  auto r = run({"request", "cancel", "--email", "\xC3\x89MILE@Example.COM", "--note", "sorry", path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto del = sentTo("DELETE", "/signature/");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].path, "/signature/" + uid + "/uid-e");
  EXPECT_EQ(Json::parse(del[0].body), Json({{"note", "sorry"}}));

  auto none = run({"request", "cancel", "--email", "carol@example.com", path("prepared.pdf")});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("signer_not_found"));
  EXPECT_THAT(none.err, HasSubstr("There is no signer with email carol@example.com"));
}

TEST_F(RequestCommands, CancelAllSendsTheNoteAndDoesNotRetryByHash) {
  const std::string hash = prepared("prepared.pdf");
  reqs.PutRequest(listedRequest("sr-1", "uid-a", "alice@example.com", hash), {hash});
  auto r = run({"request", "cancel-all", "--note", "all gone", path("prepared.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("file_not_found"));
  EXPECT_THAT(r.err, HasSubstr("Unable to find given file"));
  auto del = sentTo("DELETE", "/file/");
  ASSERT_EQ(del.size(), 1u);  // by the file uid only, never by the hash
  EXPECT_NE(del[0].path, "/file/" + hash + "/signature/request");
  EXPECT_EQ(Json::parse(del[0].body), Json({{"note", "all gone"}}));
  EXPECT_FALSE(reqs.Requests()["sr-1"]["cancelled"].get<bool>());
}

// A document prepared for the archive carries its file uid: cancel-all names it, sends the note
// and the platform cancels every request of the file.
TEST_F(RequestCommands, CancelAllCancelsEveryRequestOfTheFile) {
  auto r = run({"prepare", "--digital-twin", "--encryption-key", kKey, "-o", path("twin.pdf"), path("sample.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The file uid is the archive id the preparation drew (the one short id it asked about).
  auto drawn = sentTo("GET", "/shortener/");
  ASSERT_EQ(drawn.size(), 1u);
  const std::string uid = drawn[0].path.substr(std::string("/shortener/").size());
  ASSERT_FALSE(uid.empty());
  reqs.PutRequest(listedRequest("sr-1", "uid-a", "alice@example.com", uid), {uid});
  reqs.PutRequest(listedRequest("sr-2", "uid-b", "bob@example.com", uid), {uid});
  reqs.PutRequest(listedRequest("sr-3", "uid-c", "carol@example.com", "other"), {"other"});
  fake.ClearRequests();

  auto all = run({"request", "cancel-all", "--note", "all gone", path("twin.pdf")});
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(all.out, "");
  auto del = sentTo("DELETE", "/");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].path, "/file/" + uid + "/signature/request");
  EXPECT_EQ(Json::parse(del[0].body), Json({{"note", "all gone"}}));
  auto now = reqs.Requests();
  EXPECT_TRUE(now["sr-1"]["cancelled"].get<bool>());
  EXPECT_TRUE(now["sr-2"]["cancelled"].get<bool>());
  EXPECT_FALSE(now["sr-3"]["cancelled"].get<bool>());
}

TEST_F(RequestCommands, EditSendsTheNewIdentity) {
  const std::string uid = prepared("prepared.pdf");  // listed by the hash
  reqs.PutRequest(listedRequest("sr-3", "uid-b", "bob@example.com", uid), {uid});
  auto r = run({"request", "edit", "--email", "BOB@example.com", "--new-name", "Robert", path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto posts = fake.Requests("POST", "/signature/request");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body), Json({{"id", "sr-3"}, {"name", "Robert"}, {"email", ""}}));
}

TEST_F(RequestCommands, RemindReadsTheRequestIDFromEachLinkForm) {
  struct Case {
    std::string link;
    std::string id;  // "" for a refused link
  };
  const std::string multi = "https://app.example/sign?signatureRequestID=multi-1&file-d1=" +
                            std::string("https%3A%2F%2Fda.example%2Fd1") + "&file-d2=https%3A%2F%2Fda.example%2Fd2";
  const std::vector<Case> cases = {
      {"https://app.example/sign?signatureRequestID=abc#secretkey", "abc"},
      {"https://app.example/sign?srID=xyz", "xyz"},
      {"https://app.example/sign?srID=xyz&signatureRequestID=abc", "abc"},
      {multi, "multi-1"},
      {"https://app.example/sign?file=x#secretkey", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fake.ClearRequests();
    auto r = run({"request", "remind", "-m", "please sign", c.link});
    auto sent = fake.Requests("POST", "/signing-processes/send-invitation");
    if (c.id.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("Could not extract signature request ID from URL"));
      EXPECT_THAT(r.err, Not(HasSubstr("secretkey")));
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Reminder sent successfully\n");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), Json({{"signature_request_id", c.id}, {"message", "please sign"}}));
  }
  // An empty message is left out.
  fake.ClearRequests();
  auto r = run({"request", "remind", "https://app.example/sign?srID=q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(fake.Requests("POST", "/signing-processes/send-invitation").at(0).body),
            Json({{"signature_request_id", "q"}}));
}

// A file added to a password-protected request is archived under the request key and its item
// link opens with it; a wrong password is refused before anything is stored.
TEST_F(RequestCommands, AddFileUnderTheRequestKey) {
  const auto [link, password] = protectedRequest();
  ASSERT_FALSE(password.empty());
  fs::copy_file(path("sample.pdf"), path("added.pdf"));

  fake.ClearRequests();
  auto wrong = run({"request", "edit", "add-file", "--password", password + "x", "--digital-twin", link,
                    path("added.pdf")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("Is your password correct?"));
  EXPECT_TRUE(fake.Requests("POST", "/storage").empty());
  EXPECT_TRUE(sentTo("POST", "/signature/request/").empty());

  // A link without its fragment has no key: the link's fault, not the password's.
  auto keyless = run({"request", "edit", "add-file", "--password", password, "--digital-twin", withoutFragment(link),
                      path("added.pdf")});
  EXPECT_EQ(keyless.status, 1);
  EXPECT_THAT(keyless.out, HasSubstr("\"error_code\": \"failed_to_parse_signature_request_URL\"")) << keyless.out;
  EXPECT_THAT(keyless.out + keyless.err, Not(HasSubstr("Is your password correct?")));
  EXPECT_TRUE(fake.Requests("POST", "/storage").empty());
  EXPECT_TRUE(sentTo("POST", "/signature/request/").empty());

  fake.ClearRequests();
  auto ok = run({"request", "edit", "add-file", "--password", password, "--digital-twin", link, path("added.pdf")});
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  auto posts = sentTo("POST", "/signature/request/");
  ASSERT_EQ(posts.size(), 1u);
  auto body = Json::parse(posts[0].body);
  const auto& added = body["new_envelope_items"][0];
  EXPECT_EQ(added["filename"], "added.pdf");
  EXPECT_EQ(added["document_id"], "");
  EXPECT_TRUE(added["collection_id"].is_null());
  EXPECT_EQ(added["signature_position"], "");

  // The request key: the signer link's wrapped key unwrapped with the password.
  const std::string fragment = fragmentOf(link);
  auto wrapped = crypt::Base64URLDecode(fragment.substr(0, fragment.find('&')));
  ASSERT_TRUE(wrapped);
  auto requestKey = crypt::XORBase58(crypt::HexEncode(*wrapped), password);
  ASSERT_TRUE(requestKey) << requestKey.error().text();
  auto sealed = crypt::Base64URLDecode(fragmentOf(added["file_url"].get<std::string>()));
  ASSERT_TRUE(sealed);
  auto docKey = crypt::DecryptFile(*sealed, *requestKey, "", "");
  ASSERT_TRUE(docKey) << docKey.error().text();
  EXPECT_EQ(*docKey, *requestKey);
  auto stored = fake.Requests("POST", "/storage");
  ASSERT_EQ(stored.size(), 1u);
  auto document = crypt::DecryptFile(stored[0].body, *docKey, "", "");
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_TRUE(document->starts_with("%PDF"));
}

// download-evidence: the evidence of the verified signers as one zip that unzip accepts, the
// output staged (a failure leaves an existing file as it was), the output folder checked first.
TEST_F(RequestCommands, DownloadEvidenceWritesTheZipOfVerifiedSigners) {
  fakeplatform::EvidenceRoutes ev;
  ev.fileIdentities = {{"F1", Json::array({Json{{"uid", "i-1"}, {"status", "pending"}},
                                           Json{{"uid", "i-2"}, {"status", "verified"}},
                                           Json{{"uid", "i-3"}, {"status", "verified"}}})}};
  ev.evidence = {{"i-2", "evidence two"}, {"i-3", "evidence three"}};
  ev.Install(fake);
  const std::string link = "https://app.example/files/F1?t=signer-token#" + kKey;

  auto r = run({"request", "download-evidence", "--request-url", link, "--all", "-o", path("evidence.zip")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::system(("unzip -t '" + path("evidence.zip") + "' > /dev/null 2>&1").c_str()), 0);
  std::string names = "unzip -Z1 '" + path("evidence.zip") + "' > '" + path("names.txt") + "'";
  ASSERT_EQ(std::system(names.c_str()), 0);
  EXPECT_EQ(ReadFile(path("names.txt")), "i-2.zip\ni-3.zip\n");
  EXPECT_THAT(r.err, Not(HasSubstr(kKey)));

  // No verified identity: the error, and the existing output stays as it was.
  ev.fileIdentities = {{"F1", Json::array({Json{{"uid", "i-1"}, {"status", "pending"}}})}};
  WriteFile(path("evidence.zip"), "old");
  r = run({"request", "download-evidence", "--request-url", link, "-o", path("evidence.zip")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(path("evidence.zip")), "old");

  // A missing output folder fails before any request.
  fake.ClearRequests();
  r = run({"request", "download-evidence", "--request-url", link, "-o", path("missing/evidence.zip")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\"error_code\": \"file_not_found\""));
  EXPECT_TRUE(sentTo("GET", "/file/").empty());
}

// download-evidence of a password-protected request: the password unlocks the request key,
// which opens the documents' keys, so the documents and their signers are found.
TEST_F(RequestCommands, DownloadEvidenceOfAPasswordProtectedRequest) {
  const auto [link, password] = protectedRequest();
  ASSERT_FALSE(password.empty());
  auto sent = fake.Requests("POST", "/signature/no-id/request");
  ASSERT_EQ(sent.size(), 1u);
  const std::string fileID = Json::parse(sent[0].body)["signers"][0]["envelope_items"][0].value("file_id", "");
  ASSERT_FALSE(fileID.empty()) << sent[0].body;

  fakeplatform::EvidenceRoutes ev;
  ev.fileIdentities = {{fileID, Json::array({Json{{"uid", "i-7"}, {"status", "verified"}}})}};
  ev.evidence = {{"i-7", "evidence seven"}};
  ev.Install(fake);

  auto r = run({"request", "download-evidence", "--password", password, "--request-url", link, "-o",
                path("evidence.zip")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string names = "unzip -Z1 '" + path("evidence.zip") + "' > '" + path("names.txt") + "'";
  ASSERT_EQ(std::system(names.c_str()), 0);
  EXPECT_EQ(ReadFile(path("names.txt")), "i-7.zip\n");
  EXPECT_THAT(r.err, Not(HasSubstr(password)));

  // Without the password the request key stays locked: no documents, no evidence.
  fs::remove(path("evidence.zip"));
  r = run({"request", "download-evidence", "--request-url", link, "-o", path("evidence.zip")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\"error_code\": \"invalid_request_url\""));
  EXPECT_FALSE(fs::exists(path("evidence.zip")));
}

}  // namespace
}  // namespace tess::e2e
