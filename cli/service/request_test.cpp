// Signature request creation in process against the fake platform: the item link's fragment
// opens, with the request key, to the key of the archived document; the signer link carries
// the request key in its fragment only.
#include <mutex>
#include <set>

#include <gmock/gmock.h>

#include "cli/service/fixture_test.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/links/links.hpp"
#include "platform/errors/errors.hpp"
#include "tests/fakeplatform/request_routes.hpp"

namespace tess::cli::service::testing {
namespace {

// Each test on this fixture starts with one canned answer for request creation: whatever is
// posted, the reply names signer sr-1 with token tok-1 and an app domain. That makes the signer
// link predictable, while what the service sent has to be read from the recorded requests.
class RequestTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The handler ignores both of its arguments, so a wrong body would still get a good answer.
    // The tests must therefore check the body themselves. The route has "no-id" where a file id
    // could stand; the document's own id travels in the body as document_id.
    platform_.On("POST", "/signature/no-id/request", [](const Recorded&, const std::smatch&) {
      return Answer::JSON({{"send_email", false},
                           {"signers", Json::array({{{"id", "sr-1"},
                                                     {"email", "bob@example.com"},
                                                     {"signer_token", "tok-1"},
                                                     {"app_domain", "https://app.example"}}})}});
    });
  }
};

TEST_F(RequestTest, PlainRequestKeyOpensTheItemLink) {
  RequestParams params;
  params.PrepareParams.EncryptionHexKey = kKeyHex;
  params.PrepareParams.DigitalArchive = true;
  params.PrepareParams.Scope = "sign";
  params.SignatureRequest.Email = "bob@example.com";
  std::vector<RequestDocument> docs(1);
  docs[0].File.Document = docOf(pdf("gs"));
  docs[0].Filename = "gs.pdf";
  auto r = svc_.Request(ctx_, false, docs, params);
  ASSERT_TRUE(r) << r.error().text() << " " << r.error().toJson().dump();
  // AutoPassword is off and no password is given, so none comes back and the request key goes into
  // the link unwrapped.
  EXPECT_EQ(r->Password, "");

  auto signer = net::URL::Parse(r->RequestURL);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->Path, "/sign");
  // The query is compared as one string, which fixes the order of the two keys as well as their
  // values. Both values come from the canned answer in SetUp.
  EXPECT_EQ(signer->RawQuery, "signatureRequestID=sr-1&signerToken=tok-1");
  // With a plain key no "&" and algorithm follow the base64 text, so the whole fragment decodes to
  // the raw key bytes. They are turned back into hex to be compared with the key that went in.
  auto requestKey = tess::pdf::crypt::Base64URLDecode(signer->Fragment());
  ASSERT_TRUE(requestKey);
  EXPECT_EQ(tess::pdf::crypt::HexEncode(*requestKey), kKeyHex);

  auto sent = requests("POST", "/signature/no-id/request");
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].BodyJSON();
  ASSERT_TRUE(body);
  const auto& item = (*body)["signers"][0]["envelope_items"][0];
  auto link = net::URL::Parse(item["link"].get<std::string>());
  ASSERT_TRUE(link);
  EXPECT_FALSE(item["document_id"].get<std::string>().empty());
  // Unlike the signer link, this fragment holds ciphertext. It takes two steps to read: base64
  // gives the sealed bytes, then DecryptFile with the request key gives the document key as hex
  // text, which is why it is compared without HexEncode.
  auto sealed = tess::pdf::links::base64Decode(link->Fragment());
  ASSERT_TRUE(sealed);
  auto docKey = tess::pdf::crypt::DecryptFile(*sealed, kKeyHex, "", "");
  ASSERT_TRUE(docKey) << docKey.error().text();
  // The one hex key in the params serves both as the document's key and as the request key, so a
  // seal opened with kKeyHex yields kKeyHex again.
  EXPECT_EQ(*docKey, kKeyHex);
  EXPECT_EQ((*body)["encryption_params"]["encryption_key"], signer->Fragment());
}

TEST_F(RequestTest, MissingRequestKeyIsRefusedBeforeAnythingIsStored) {
  RequestParams params;
  params.SignatureRequest.Email = "bob@example.com";
  std::vector<RequestDocument> docs(1);
  docs[0].File.Document = docOf(pdf("gs"));
  // Neither EncryptionHexKey nor AutoPassword is set, so there is no key to put in the links. The
  // document itself is a good sample, which leaves the key as the reason for the refusal.
  auto r = svc_.Request(ctx_, false, docs, params);
  ASSERT_FALSE(r);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(r.error()), "invalid_encryption_key");
  // Both lists must be empty: a key check placed after the upload would leave an archived document
  // behind that belongs to no request.
  EXPECT_TRUE(requests("POST", "/signature").empty());
  EXPECT_TRUE(requests("POST", "/storage").empty());
}

// The status of a password-protected request read from its signer link: with the password each
// document's link carries its unlocked key; without it the keys stay locked.
TEST_F(RequestTest, StatusWithAndWithoutThePassword) {
  // The stateful routes go in after SetUp's canned one, so the request created below can be read
  // back by GetSignatureRequest.
  fakeplatform::RequestRoutes reqs;
  reqs.Install(platform_);
  // The seeded comment belongs to the right request but names a file that is not in it. It must be
  // filtered out by file id, and the report must still succeed.
  reqs.PutComments("sr-1", Json::array({{{"id", "c1"}, {"file_id", "nowhere"}, {"author_uid", "u"},
                                         {"author_email", "a@example.com"}, {"author_name", "A"},
                                         {"content", "hi"}, {"created_at", "2024-05-02T10:00:00Z"}}}));
  RequestParams params;
  params.PrepareParams.EncryptionHexKey = kKeyHex;
  params.PrepareParams.DigitalArchive = true;
  params.PrepareParams.Scope = "sign";
  // The service picks the password itself and hands it back in created->Password. The link then
  // holds the request key in wrapped form, so the link alone no longer opens the documents.
  params.AutoPassword = true;
  params.SignatureRequest.Email = "bob@example.com";
  std::vector<RequestDocument> docs(1);
  docs[0].File.Document = docOf(pdf("gs"));
  docs[0].Filename = "gs.pdf";
  auto created = svc_.Request(ctx_, false, docs, params);
  ASSERT_TRUE(created) << created.error().text();

  auto status = svc_.GetSignatureRequest(ctx_, created->RequestURL, created->Password);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->URL, created->RequestURL);
  EXPECT_EQ(status->ID, "sr-1");
  EXPECT_EQ(status->Signer.Email, "bob@example.com");
  ASSERT_EQ(status->EnvelopeItems.size(), 1u);
  const auto& item = status->EnvelopeItems[0];
  EXPECT_EQ(item.Status, "pending");
  EXPECT_FALSE(item.SignedAt.has_value());
  EXPECT_TRUE(item.Comments.empty());  // the only comment is on another file
  auto fileURL = net::URL::Parse(item.FileURL);
  ASSERT_TRUE(fileURL) << item.FileURL;
  auto scheme = tess::pdf::links::parseEncScheme(ctx_, fileURL->Fragment(), tess::pdf::links::DocEncKey);
  ASSERT_TRUE(scheme);
  // A key of 32 bytes at two hex digits each gives 64 characters. The size is checked through the
  // parsed scheme, so a fragment still locked by the request key would not pass as a plain key.
  EXPECT_EQ(scheme->KeyInHex(ctx_).size(), 64u);  // unlocked: the plain document key
  // The comments field is written without OmitEmpty, so an item with no comments prints an empty
  // array and readers of the JSON can rely on the field being there.
  auto json = json::ToJson(*status);
  EXPECT_EQ(json["envelope_items"][0]["comments"], Json::array());

  // Same link, empty password: the call fails as a whole with decryption_failed rather than
  // returning a report with the file links missing.
  auto locked = svc_.GetSignatureRequest(ctx_, created->RequestURL, "");
  ASSERT_FALSE(locked);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(locked.error()), "decryption_failed");
}

TEST_F(RequestTest, FileStatusNeedsTheDocument) {
  fakeplatform::RequestRoutes reqs;
  reqs.Install(platform_);
  // The reference has no ID, no URL and no Document, so there is nothing to take a file id from.
  auto missing = svc_.FileStatus(ctx_, FileReference{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(missing.error()), "unable_to_process_input_file");
}


// The request operations against the platform's stateful request routes.
class RequestRoutesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    reqs_.Install(platform_);
  }
  // A copy of a sample readied for the archive under kKeyHex, and its file id.
  std::pair<DocumentPtr, std::string> preparedDoc(const std::string& name) {
    PrepareParams params;
    params.EncryptionHexKey = kKeyHex;
    params.DigitalArchive = true;
    auto prepared = svc_.Prepare(ctx_, FileReference{.ID = "", .URL = "", .Document = docOf(pdf(name))}, params);
    // EXPECT is used instead of ASSERT because the ASSERT macros return without a value and do not
    // compile in a function that returns one. The explicit return below stops the helper, and
    // callers test the id for emptiness.
    EXPECT_TRUE(prepared) << prepared.error().text();
    if (!prepared) return {};
    auto md = svc_.pdfProcessor->GetMetadata(*prepared->Document);
    EXPECT_TRUE(md);
    // Reading the metadata moves the stream and may leave its state bits set. clear() has to come
    // before seekg, which does nothing while the fail bit is set; without the rewind the next
    // reader would start in the wrong place.
    prepared->Document->clear();
    prepared->Document->seekg(0);
    return {prepared->Document, md ? md->FileUID : std::string()};
  }
  // A request created with the plain key kKeyHex; its signer link.
  std::string createdRequestLink() {
    // No password is involved, so the link's fragment is enough to recover the request key.
    // Creating the request leaves its own calls in the platform's record, so tests that count
    // calls clear the record after using this helper.
    RequestParams params;
    params.PrepareParams.EncryptionHexKey = kKeyHex;
    params.PrepareParams.DigitalArchive = true;
    params.SignatureRequest.Email = "bob@example.com";
    std::vector<RequestDocument> docs(1);
    docs[0].File.Document = docOf(pdf("gs"));
    docs[0].Filename = "gs.pdf";
    auto r = svc_.Request(ctx_, false, docs, params);
    EXPECT_TRUE(r) << r.error().text();
    return r ? r->RequestURL : std::string();
  }
  // Adds up both kinds of storage call, so a result of zero rules out either one.
  std::size_t storedCount() const {
    return requests("POST", "/storage").size() + requests("PUT", "/store/").size();
  }

  // GoogleTest builds a new fixture object for each test, so requests and comments seeded in one
  // test do not show up in another.
  fakeplatform::RequestRoutes reqs_;
};

Json seededRequest(const std::string& id, const std::string& process, const std::string& uid, const Json& items) {
  return Json{{"id", id},
              {"signing_process_id", process},
              {"cancelled", false},
              {"signer", {{"uid", uid}, {"email", uid + "@example.com"}}},
              {"envelope_items", items},
              {"created_at", "2024-05-01T10:00:00Z"}};
}

// The text is built from the id, so comment "c1" reads "on c1" and a mix-up of two comments shows
// in the content too.
Json comment(const std::string& id, const std::string& fileID, const std::string& author) {
  return Json{{"id", id},          {"file_id", fileID},      {"author_uid", author}, {"author_email", author + "@x"},
              {"author_name", "N"}, {"content", "on " + id}, {"created_at", "2024-05-02T10:00:00Z"}};
}

// Each request shows this document's item alone with the comments its own signer left on this
// document; a process shared by two requests is asked once, and a process whose comments are
// hidden from the caller leaves its request without comments instead of failing the report.
TEST_F(RequestRoutesTest, FileStatusGathersEachSignersComments) {
  auto [doc, uid] = preparedDoc("gs");
  ASSERT_FALSE(uid.empty());
  // An item for a different file. It stands first in sr-a's list, so code that simply took the
  // first item would report "pending" instead of "signed".
  const Json otherItem = {{"file_id", "other"}, {"status", "pending"}};
  reqs_.PutRequest(seededRequest("sr-a", "sp-1", "uid-a",
                                 Json::array({otherItem, {{"file_id", uid},
                                                           {"status", "signed"},
                                                           {"legal_weight", "QES"},
                                                           {"jurisdiction", "eu"},
                                                           {"signed_at", "2024-05-03T09:00:00Z"}}})),
                   {uid});
  reqs_.PutRequest(seededRequest("sr-b", "sp-1", "uid-b", Json::array({{{"file_id", uid}, {"status", "pending"}}})),
                   {uid});
  reqs_.PutRequest(seededRequest("sr-c", "sp-hidden", "uid-c",
                                 Json::array({{{"file_id", uid}, {"status", "declined"},
                                               {"declined_at", "2024-05-04T09:00:00Z"}}})),
                   {uid});
  // The platform lists this request under the document's id although its only item is for another
  // file. It must stay in the report with a blank item, not be dropped.
  reqs_.PutRequest(seededRequest("sr-d", "sp-1", "uid-d", Json::array({otherItem})), {uid});  // not on this file
  reqs_.hiddenProcesses = {"sp-hidden"};
  // Of these four, c1 goes to sr-a and c2 to sr-b, since file and author both match. c3 is dropped
  // because it is on another file, and c4 because uid-z is the signer of none of the requests.
  reqs_.PutProcessComments("sp-1", Json::array({comment("c1", uid, "uid-a"), comment("c2", uid, "uid-b"),
                                                comment("c3", "other", "uid-a"), comment("c4", uid, "uid-z")}));
  // c5 matches sr-c by file and by author, so it would appear if the process were readable. Its
  // absence below is therefore due to the process being hidden.
  reqs_.PutProcessComments("sp-hidden", Json::array({comment("c5", uid, "uid-c")}));
  // Preparing the document may have called the platform already; the exact list of calls checked
  // below must hold only those made by FileStatus.
  platform_.ClearRequests();

  auto status = svc_.FileStatus(ctx_, FileReference{.ID = "", .URL = "", .Document = doc});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->FileID, uid);
  // The archive link as the metadata holds it (the document's key in its fragment).
  auto fileURL = net::URL::Parse(status->FileURL);
  ASSERT_TRUE(fileURL) << status->FileURL;
  EXPECT_THAT(fileURL->Path, ::testing::EndsWith("/" + uid));
  // Guards the fixed indexes 0 to 3 used below, which also rely on the report keeping the order in
  // which the requests were seeded.
  ASSERT_EQ(status->SignatureRequests.size(), 4u);

  std::vector<std::string> paths;
  for (const auto& r : platform_.Requests()) paths.push_back(r.method + " " + r.path);
  // Three of the four requests share sp-1, so exactly three calls are expected: one for the list
  // and one for each distinct process, in order of first appearance.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /signature/" + uid + "/request", "GET /signing-processes/sp-1/comment",
                                             "GET /signing-processes/sp-hidden/comment"}));

  const auto& a = status->SignatureRequests[0];
  EXPECT_EQ(a.ID, "sr-a");
  EXPECT_EQ(a.Signer.Email, "uid-a@example.com");
  ASSERT_EQ(a.EnvelopeItems.size(), 1u);
  EXPECT_EQ(a.EnvelopeItems[0].Status, "signed");
  EXPECT_EQ(a.EnvelopeItems[0].LegalWeight, "QES");
  EXPECT_TRUE(a.EnvelopeItems[0].SignedAt.has_value());
  EXPECT_FALSE(a.EnvelopeItems[0].DeclinedAt.has_value());
  ASSERT_EQ(a.EnvelopeItems[0].Comments.size(), 1u);
  EXPECT_EQ(a.EnvelopeItems[0].Comments[0].ID, "c1");
  EXPECT_EQ(a.EnvelopeItems[0].Comments[0].Content, "on c1");

  const auto& b = status->SignatureRequests[1];
  ASSERT_EQ(b.EnvelopeItems[0].Comments.size(), 1u);
  EXPECT_EQ(b.EnvelopeItems[0].Comments[0].ID, "c2");

  const auto& c = status->SignatureRequests[2];
  EXPECT_EQ(c.EnvelopeItems[0].Status, "declined");
  EXPECT_TRUE(c.EnvelopeItems[0].DeclinedAt.has_value());
  EXPECT_TRUE(c.EnvelopeItems[0].Comments.empty());

  // With no item for this file, the representation stays at its defaults. Fields marked OmitEmpty,
  // such as signed_at and file_url, vanish from the JSON, while the three text fields print as ""
  // and comments as an empty array.
  auto d = json::ToJson(status->SignatureRequests[3]);
  EXPECT_EQ(d["id"], "sr-d");
  EXPECT_EQ(d["envelope_items"], Json::array({{{"legal_weight", ""}, {"jurisdiction", ""}, {"status", ""},
                                               {"comments", Json::array()}}}));
}

TEST_F(RequestRoutesTest, FileStatusOfAnUnknownFile) {
  auto [doc, uid] = preparedDoc("gs");
  // The file has been prepared and has an id, but no request was seeded for it, so the lookup by
  // id finds nothing.
  auto status = svc_.FileStatus(ctx_, FileReference{.ID = "", .URL = "", .Document = doc});
  ASSERT_FALSE(status);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(status.error()), "file_not_found");
  EXPECT_THAT(status.error().text(), ::testing::HasSubstr("Given file doesn't exists"));
  // The failed lookup ends the operation; comments are not asked for.
  EXPECT_TRUE(requests("GET", "/signing-processes/").empty());
}

// Two prepared files join an open request: the user is read once for both, each is stored
// under the request key, and both go to the platform in one call.
TEST_F(RequestRoutesTest, AddFilesReadsTheUserOnce) {
  const std::string link = createdRequestLink();
  ASSERT_FALSE(link.empty());
  auto [first, firstID] = preparedDoc("gs");
  auto [second, secondID] = preparedDoc("gs");
  // Both documents come from the same sample, and preparing gives each copy its own id. Without
  // distinct ids the checks below could not tell whether the two files had been swapped.
  ASSERT_NE(firstID, secondID);
  platform_.ClearRequests();

  std::vector<AddFileParams> files(2);
  files[0].Document = first;
  files[0].Filename = "one.pdf";
  files[1].Document = second;
  files[1].Filename = "two.pdf";
  PrepareParams params;
  // No key is set here: the request key is recovered from the signer link's fragment, and the
  // documents bring the keys they were prepared with.
  params.DigitalArchive = true;
  auto r = svc_.AddFiles(ctx_, false, "", link, params, files);
  ASSERT_TRUE(r) << r.error().text();
  std::size_t userReads = 0;
  // requests() can also return longer paths that begin with the one given, so the path is compared
  // exactly before it is counted.
  for (const auto& q : requests("GET", "/user")) userReads += q.path == "/user" ? 1 : 0;
  EXPECT_EQ(userReads, 1u);
  // The sr-1 in the path was taken from the signer link. One recorded call for two files shows
  // that they were sent together.
  auto posts = requests("POST", "/signature/request/sr-1/envelopeitems");
  ASSERT_EQ(posts.size(), 1u);
  auto body = posts[0].BodyJSON();
  ASSERT_TRUE(body);
  const auto& added = (*body)["new_envelope_items"];
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["filename"], "one.pdf");
  EXPECT_EQ(added[0]["file_id"], firstID);
  EXPECT_EQ(added[1]["filename"], "two.pdf");
  EXPECT_EQ(added[1]["file_id"], secondID);
  EXPECT_TRUE(added[0]["collection_id"].is_null());
  // Each item link's fragment opens with the request key to the document's key.
  for (const auto& item : added) {
    auto url = net::URL::Parse(item["file_url"].get<std::string>());
    ASSERT_TRUE(url);
    auto sealed = tess::pdf::links::base64Decode(url->Fragment());
    ASSERT_TRUE(sealed);
    auto key = tess::pdf::crypt::DecryptFile(*sealed, kKeyHex, "", "");
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(*key, kKeyHex);
  }
}

TEST_F(RequestRoutesTest, AddFilesWithoutPreparingRefusesAnUnpreparedFile) {
  const std::string link = createdRequestLink();
  ASSERT_FALSE(link.empty());
  platform_.ClearRequests();

  std::vector<AddFileParams> files(1);
  files[0].Document = docOf(pdf("gs"));
  // The flag is true here, which turns preparing off, and the document is a raw sample. The file
  // is refused instead of being prepared silently.
  auto r = svc_.AddFiles(ctx_, true, "", link, PrepareParams{}, files);
  ASSERT_FALSE(r);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(r.error()), "unprocessed_file");
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("Please provide processed file"));
  EXPECT_EQ(storedCount(), 0u);
  EXPECT_TRUE(requests("POST", "/shortener").empty());  // not prepared on the way
  EXPECT_TRUE(requests("POST", "/signature/request/").empty());
}


// The one-shot request: every document is readied and archived, and one process is asked of the
// one-shot service for the first document, named by its archive link without the key.
TEST_F(RequestRoutesTest, OneShotRequestAsksOneProcessForTheFirstDocument) {
  config::Config cfg;
  cfg.ApiURL = platform_.URL();
  cfg.OneshotApiURL = platform_.URL() + "/oneshot";
  config::LoginParams login;
  login.ApiURL = platform_.URL();
  login.AuthValue = "Bearer svc-token";
  // This test builds its own service from configuration, so the wiring in NewService is exercised
  // too. Both addresses lead to the same fake platform, and the "/oneshot" prefix keeps the two
  // kinds of call apart in the record.
  auto made = NewService(ctx_, cfg, login);
  ASSERT_TRUE(made) << made.error().text();
  Service svc = std::move(*made);
  // The service holds a plain pointer to the clock. The fixture's clock outlives this local
  // service, so the pointer stays valid.
  svc.clock = &clock_;
  platform_.On("POST", "/oneshot/process", Answer::JSON({{"processID", "p-1"},
                                                         {"process_url", "https://ident.example/p/p-1"},
                                                         {"start_url", "https://ident.example/start/p-1"}}));

  OneShotRequestParams params;
  params.PrepareParams.EncryptionHexKey = kKeyHex;
  params.PrepareParams.DigitalArchive = true;
  params.TransactionID = "tx-7";
  params.AcceptLanguage = "de";
  params.WebhookURL = "https://hook.example/done";
  params.RequireAMLCompliance = true;
  params.IdentityData.FirstName = "Ada";
  params.IdentityData.LastName = "Byron";
  params.IdentityData.Email = "ada@example.com";
  params.LegalWeight = "QES";
  std::vector<RequestDocument> docs(2);
  docs[0].File.Document = docOf(pdf("gs"));
  // rotate and positioning are left out on purpose; they reach the service as 0 and "" in the
  // position checked below.
  docs[0].SignaturePosition = R"({"pageNo": 1, "llx": 10.5, "lly": 20, "height": 30})";
  docs[1].File.Document = docOf(pdf("gs"));
  auto r = svc.OneShotRequest(ctx_, docs, params);
  ASSERT_TRUE(r) << r.error().text();
  // The link is built from start_url, not process_url, and here the key follows "#" as hex text
  // rather than base64.
  EXPECT_EQ(r->RequestURL, "https://ident.example/start/p-1#" + std::string(kKeyHex));

  EXPECT_EQ(requests("POST", "/storage").size(), 2u);  // both documents archived
  auto sent = requests("POST", "/oneshot/process");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Param("name"), "qes-ident-oneshot-zozoze");
  EXPECT_EQ(sent[0].Header("Accept-Language"), "de");
  auto body = sent[0].BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["reference"], "tx-7");
  EXPECT_EQ((*body)["id_provider"], "Zozoze");
  EXPECT_EQ((*body)["require_aml_compliance"], true);
  EXPECT_EQ((*body)["webhook_url"], "https://hook.example/done");
  EXPECT_EQ((*body)["first_name"], "Ada");
  EXPECT_EQ((*body)["last_name"], "Byron");
  EXPECT_EQ((*body)["email"], "ada@example.com");
  EXPECT_EQ((*body)["legal_weight"], "QES");
  ASSERT_EQ((*body)["documents"].size(), 1u);
  const auto& doc = (*body)["documents"][0];
  // No Filename was set on the document, so this is the default name.
  EXPECT_EQ(doc["filename"], "document");
  const std::string url = doc["url"].get<std::string>();
  EXPECT_EQ(url.find('#'), std::string::npos);
  EXPECT_THAT(url, ::testing::StartsWith(platform_.URL()));
  EXPECT_EQ(doc["position"], Json({{"pageNo", 1}, {"llx", 10.5}, {"lly", 20.0}, {"height", 30.0}, {"rotate", 0},
                                   {"positioning", ""}}));
  // Searching the dumped text covers all fields at once, including the document link nested
  // inside.
  EXPECT_EQ(body->dump().find(kKeyHex), std::string::npos);  // the key stays out of the request

  // No documents: refused before the one-shot service is asked.
  platform_.ClearRequests();
  // The params are the ones that just worked, so the empty document list alone causes the refusal.
  auto none = svc.OneShotRequest(ctx_, {}, params);
  ASSERT_FALSE(none);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(none.error()), "missing_parameter");
  EXPECT_TRUE(requests("POST", "/oneshot/").empty());
  EXPECT_TRUE(requests("POST", "/storage").empty());
}

}  // namespace
}  // namespace tess::cli::service::testing
