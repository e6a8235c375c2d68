// The signature-request, signing-process, identity, QES, ePrescription and COVID signing calls
// against the fake platform: what is sent (method, path, query, body, headers) and how the
// replies are read.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/api/client.hpp"
#include "cli/api/erx.hpp"
#include "cli/api/signature_requests.hpp"
#include "cli/api/signing_processes.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/signing_routes.hpp"

namespace tess::cli::api {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;
using platform::errors::ApiError;

// Fixture for calls against two fake servers. A test registers answers with On, calls the client,
// then reads back what the fake recorded. GoogleTest builds a new fixture for each test, so
// answers and recorded requests don't carry over, but within one test they pile up until
// ClearRequests.
class SigningCalls : public ::testing::Test {
 protected:
  // Both fakes must be running before the client is built, because their URLs go into its
  // configuration. A failed ASSERT here makes GoogleTest skip the test body, so no test runs with
  // a null client.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    ASSERT_TRUE(partner.Start());
    // Default answers are installed on the main fake alone; a test that expects the partner to
    // answer registers the route itself.
    fake.InstallDefaults();
    auto c = servicekit::tracing::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
    // The main fake serves as both the API and the identity server, so calls to either base are
    // recorded in one place. The partner URL is the one that differs, which lets a test tell from
    // the recording fake which base a call chose.
    client = NewClient(config::LoginParams{.ApiURL = fake.URL(), .ZUVApiURL = partner.URL(), .IdentityServerURL = fake.URL(), .AuthValue = "Bearer tok", .Tenant = "acme", .Timeout = std::chrono::seconds(5)});
  }
  // The one request received by the main or the partner fake.
  Recorded only(FakePlatform& f) {
    auto reqs = f.Requests();
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // The test goes on after a wrong count, so the return below guards against indexing an empty
    // list. The count runs from the last ClearRequests, so a test making several calls has to
    // clear in between.
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? Recorded{} : reqs[0];
  }
  // Members are destroyed in reverse order, so the client goes first, while the fakes it talks to
  // still exist. Keep the fakes declared above it.
  FakePlatform fake, partner;
  Context ctx;
  ClientPtr client;
};

// A signer with just a name and an e-mail address; the other fields keep their defaults, so the
// expected bodies also show which defaults are written and which are left out.
SignatureRequest bob() {
  SignatureRequest r;
  r.Name = "Bob";
  r.Email = "bob@example.com";
  return r;
}

// Runs the four creation calls with the same signer. They may differ in the send_email value, the
// digital_twin query and whether the token survives in the result, and in nothing else that is
// checked here.
TEST_F(SigningCalls, SignatureRequestBatchVariants) {
  // Bodies are compared byte for byte, so key order and the final newline count. The newline sits
  // in an ordinary literal because a raw string would hold a backslash and an n instead. The %s
  // marks where the boolean goes.
  const std::string plainBatch =
      R"({"send_email":%s,"link":"","signers":[{"name":"Bob","email":"bob@example.com","error":{"message":""},)"
      R"("sign_order":0,"selective_signing":false}],"filename":"","legal_weight":"","jurisdiction":"","document_id":""})"
      "\n";
  // Works on a copy, so the template keeps its placeholder for the next case. With "true", the two
  // characters %s are replaced and the body starts with {"send_email":true.
  auto withSendEmail = [&](const char* v) {
    std::string s = plainBatch;
    s.replace(s.find("%s"), 2, v);
    return s;
  };
  // The reply carries a token in all four cases. The empty token expected from the e-mail variants
  // therefore has to come from the client clearing it, not from the platform leaving it out.
  fake.On("POST", "/signature/no-id/request",
          Answer::JSON({{"signers", Json::array({{{"id", "sr-1"}, {"name", "Bob"}, {"signer_token", "secret-token"},
                                                   {"envelope_items", Json::array({{{"filename", "a.pdf"}, {"status", "pending"}}})}}})}}));
  // The process variants pass an empty process ID and a false individual flag, yet expect the same
  // body as the plain ones, so neither key may be written for those values.
  struct Case {
    const char* name;
    std::function<Result<SignatureRequest>()> call;
    std::string twin, body, token;
  } cases[] = {
      {"returning token", [&] { return client->CreateSignatureRequestReturningToken(ctx, bob(), std::nullopt, false, false); },
       "false", withSendEmail("false"), "secret-token"},
      {"returning token, process",
       [&] { return client->CreateSignatureRequestReturningTokenWithProcess(ctx, bob(), std::nullopt, true, false, ""); },
       "true", withSendEmail("false"), "secret-token"},
      {"sending e-mail", [&] { return client->CreateSignatureRequestSendingEmail(ctx, bob(), std::nullopt, false, false); },
       "false", withSendEmail("true"), ""},
      {"sending e-mail, process",
       [&] { return client->CreateSignatureRequestSendingEmailWithProcess(ctx, bob(), std::nullopt, true, false, ""); },
       "true", withSendEmail("true"), ""},
  };
  for (const auto& c : cases) {
    // Without this, the requests of the earlier cases would still be counted and the check for a
    // single request would fail from the second case on.
    fake.ClearRequests();
    auto r = c.call();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    auto req = only(fake);
    EXPECT_EQ(req.method, "POST") << c.name;
    EXPECT_EQ(req.query, "digital_twin=" + c.twin) << c.name;
    EXPECT_EQ(req.Header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    EXPECT_EQ(r->ID, "sr-1") << c.name;
    EXPECT_EQ(r->SignerToken, c.token) << c.name;
    ASSERT_EQ(r->EnvelopeItems.size(), 1u) << c.name;
    EXPECT_EQ(r->EnvelopeItems[0].Filename, "a.pdf");
  }

  // Encryption parameters, a process, the individual flag, and the card template and reason
  // copied into the batch (and kept inside the signer).
  fake.ClearRequests();
  auto s = bob();
  s.Name = "Bob <&>";
  s.Reason = "r";
  auto r = client->CreateSignatureRequestSendingEmailWithProcess(ctx, s, EncryptionParams{"k", "xor-b58"}, false, true,
                                                                  "sp1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(only(fake).body,
            R"({"send_email":true,"link":"","signers":[{"name":"Bob \u003c\u0026\u003e","email":"bob@example.com",)"
            R"("error":{"message":""},"sign_order":0,"selective_signing":false,"reason":"r"}],"filename":"",)"
            R"("legal_weight":"","jurisdiction":"","document_id":"","reason":"r","encryption_params":)"
            R"({"encryption_key":"k","password_algorithm":"xor-b58"},"signing_process_id":"sp1",)"
            R"("signing_process_is_individual":true})"
            "\n");
}

// Replies that arrive with a success status but must still be refused: a batch has one signer, so
// none, a missing list and two are all errors. In the fourth case the signer's own error message
// wins even though an ID and a token came with it.
TEST_F(SigningCalls, SignatureRequestBatchFailures) {
  struct Case {
    Answer answer;
    // Empty means that only the failure is checked and not its wording, as for the body that is
    // not JSON.
    std::string want;
  } cases[] = {
      {Answer::JSON({{"signers", Json::array()}}), "unexpected amount of signature requests"},
      {Answer::JSON(Json::object()), "unexpected amount of signature requests"},
      {Answer::JSON({{"signers", Json::array({{{"id", "a"}}, {{"id", "b"}}})}}), "unexpected amount of signature requests"},
      {Answer::JSON({{"signers", Json::array({{{"id", "a"}, {"signer_token", "t"}, {"error", {{"message", "bad e-mail"}}}}})}}),
       "error while creating signing request: bad e-mail"},
      {Answer::Text("not json", 200, "application/json"), ""},
  };
  for (const auto& c : cases) {
    fake.On("POST", "/signature/no-id/request", c.answer);
    auto r = client->CreateSignatureRequestReturningToken(ctx, bob(), std::nullopt, false, false);
    ASSERT_FALSE(r) << c.want;
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().text(), c.want);
    }
  }
  // A failing status takes another route than the cases above: it becomes an ApiError. The reply
  // holds only a message, so the code not_found has to be derived from the 404.
  fake.On("POST", "/signature/no-id/request", Answer::JSON({{"message", "no such file"}}, 404));
  auto r = client->CreateSignatureRequestSendingEmail(ctx, bob(), std::nullopt, false, false);
  ASSERT_FALSE(r);
  const ApiError* api = As<ApiError>(r.error());
  ASSERT_NE(api, nullptr) << r.error().text();
  EXPECT_EQ(api->StatusCode, 404);
  EXPECT_EQ(api->Code, "not_found");
}

TEST_F(SigningCalls, SignatureRequestManagement) {
  // Catch-all for the calls whose reply has no content. The GET routes registered after it match
  // this pattern too, and the test depends on those being picked for their paths.
  fake.On("*", "/(signature|signing-processes|file)/.*", Answer::Status(204));
  fake.On("GET", "/signature/f1/request",
          Answer::JSON(Json::array({{{"id", "sr-1"}, {"signing_process_id", "sp1"}, {"signed", true},
                                     {"signer", {{"email", "bob@example.com"}}}, {"created_at", "2026-01-02T03:04:05Z"}}})));
  fake.On("GET", "/signature/request/sr-1", Answer::JSON({{"id", "sr-1"}, {"cancelled", true}}));
  fake.On("GET", "/signature/request/sr-1/comment", Answer::JSON(Json::array({{{"id", "c1"}, {"content", "hi"}}})));
  fake.On("GET", "/signing-processes/sp1/comment", Answer::JSON(Json::array({{{"id", "c2"}}, {{"id", "c3"}}})));

  // The phone number is filled in although the edit body expected below has only the ID, name and
  // e-mail address, which pins that it is not sent.
  IdentityData who;
  who.Name = "Bob";
  who.Email = "bob@example.com";
  who.MobilePhone = "+41790000000";
  // Optional and empty fields are written differently: the unset collection ID goes out as null,
  // while the empty signature position goes out as an empty string. Neither key is dropped.
  NewSignatureRequestFile file{.CollectionID = std::nullopt, .DocumentID = "d", .FileID = "f",
                               .Filename = "a.pdf", .FileURL = "https://x/a.pdf", .SignaturePosition = ""};
  // The reading calls are wrapped in lambdas that check their records and return Result<void>, so
  // reads and writes share the loop below; fail passes a call's error on unchanged.
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    // The path is compared in its escaped form: signer "u/1" must appear as u%2F1, or the slash
    // would split it into two segments. An empty reminder message drops its key, whereas an empty
    // cancellation note is still sent as "note":"". An empty body means a request without one.
    std::string method, path, body;
  } cases[] = {
      {"edit", [&] { return client->EditSignatureRequest(ctx, "sr-1", who); }, "POST", "/signature/request",
       R"({"id":"sr-1","name":"Bob","email":"bob@example.com"})"},
      {"remind, no message", [&] { return client->SendReminder(ctx, "sr-1", ""); }, "POST",
       "/signing-processes/send-invitation", R"({"signature_request_id":"sr-1"})"},
      {"remind", [&] { return client->SendReminder(ctx, "sr-1", "please"); }, "POST",
       "/signing-processes/send-invitation", R"({"signature_request_id":"sr-1","message":"please"})"},
      {"add files", [&] { return client->AddFiles(ctx, "sr-1", {file}); }, "POST", "/signature/request/sr-1/envelopeitems",
       R"({"new_envelope_items":[{"collection_id":null,"document_id":"d","file_id":"f","filename":"a.pdf",)"
       R"("file_url":"https://x/a.pdf","signature_position":""}]})"},
      {"cancel all", [&] { return client->DeleteAllSignatureRequests(ctx, "f1", ""); }, "DELETE",
       "/file/f1/signature/request", R"({"note":""})"},
      {"cancel one", [&] { return client->DeleteSignatureRequests(ctx, "f1", "u/1", "sorry"); }, "DELETE",
       "/signature/f1/u%2F1", R"({"note":"sorry"})"},
      {"list", [&]() -> Result<void> {
         auto l = client->ListSignatureRequests(ctx, "f1");
         if (!l) return fail(l.error());
         EXPECT_EQ(l->size(), 1u);
         EXPECT_TRUE(l->at(0).Signed);
         EXPECT_EQ(l->at(0).Signer.Email, "bob@example.com");
         EXPECT_EQ(l->at(0).CreatedAt.Format(), "2026-01-02T03:04:05Z");
         return {};
       }, "GET", "/signature/f1/request", ""},
      {"get", [&]() -> Result<void> {
         auto g = client->GetSignatureRequest(ctx, "sr-1");
         if (!g) return fail(g.error());
         EXPECT_TRUE(g->Cancelled);
         return {};
       }, "GET", "/signature/request/sr-1", ""},
      {"request comments", [&]() -> Result<void> {
         auto c = client->GetSRComments(ctx, "sr-1");
         if (!c) return fail(c.error());
         EXPECT_EQ(c->at(0).Content, "hi");
         return {};
       }, "GET", "/signature/request/sr-1/comment", ""},
      {"process comments", [&]() -> Result<void> {
         auto c = client->GetComments(ctx, "sp1");
         if (!c) return fail(c.error());
         EXPECT_EQ(c->size(), 2u);
         return {};
       }, "GET", "/signing-processes/sp1/comment", ""},
  };
  for (const auto& c : cases) {
    fake.ClearRequests();
    auto r = c.call();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    auto req = only(fake);
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.path, c.path) << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    // The header is tied to the body: calls that send nothing must not claim a content type.
    EXPECT_EQ(req.Header("Content-Type"), c.body.empty() ? "" : "application/json") << c.name;
    EXPECT_EQ(req.Header("Authorization"), "Bearer tok") << c.name;
  }

  // Empty identifiers and dot segments are refused before anything is sent.
  fake.ClearRequests();
  // The five calls cover an empty identifier, one in second position, and the segments "." and
  // "..", which URL handling could resolve into a different path. The single check after them is
  // enough, because the record was cleared before the first call and any request sent would show.
  EXPECT_FALSE(client->GetSignatureRequest(ctx, ""));
  EXPECT_FALSE(client->AddFiles(ctx, "..", {}));
  EXPECT_FALSE(client->DeleteSignatureRequests(ctx, "f1", "", "n"));
  EXPECT_FALSE(client->GetSigningProcess(ctx, ""));
  EXPECT_FALSE(client->GetIdentity(ctx, "."));
  EXPECT_TRUE(fake.Requests().empty());

  // The evidence download by request link is not offered, and sends nothing.
  auto d = client->DownloadEvidencesBySignatureRequestURL(ctx, DownloadEvidenceRequest{"https://x/r", true});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "not implemented yet");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SigningCalls, SigningProcesses) {
  // Supplies the process routes used below, including the 404 for sp_404. Listing and reading are
  // overridden further down.
  fakeplatform::InstallSigningRoutes(fake);
  CreateSigningProcessRequest create;
  create.Name = "Q&A <1>";
  auto created = client->CreateSigningProcess(ctx, create);
  ASSERT_TRUE(created) << created.error().text();
  auto req = only(fake);
  EXPECT_EQ(req.path, "/signing-processes");
  // The body escapes &, < and > and ends in a newline, while the name read back from the reply is
  // plain again. is_individual is absent here and appears in the next request, so it is written
  // only when true.
  EXPECT_EQ(req.body, "{\"name\":\"Q\\u0026A \\u003c1\\u003e\"}\n");
  EXPECT_EQ(created->ID, "sp_1");
  EXPECT_EQ(created->Name, "Q&A <1>");

  create.Name = "solo";
  create.IsIndividual = true;
  fake.ClearRequests();
  ASSERT_TRUE(client->CreateSigningProcess(ctx, create));
  EXPECT_EQ(only(fake).body, "{\"name\":\"solo\",\"is_individual\":true}\n");

  // Listing query: keys in order, zero and negative paging left out, the sort-key alias.
  struct Q {
    // Reads as paging {page, size}, include-empty flag, sort key, direction. {2, 20} gives
    // page=2&size=20, while {0, 10} gives only size=10. The key "name" is sent as process_name and
    // "created_at" goes unchanged. "a b&c" becomes a+b%26c, since a bare & would start a new
    // parameter.
    ListSigningProcessParams p;
    std::string query;
  } queries[] = {
      {{}, ""},
      {{{2, 20}, true, "name", "desc"}, "by=process_name&include_empty=true&page=2&size=20&sort=desc"},
      {{{-1, -5}, false, "created_at", ""}, "by=created_at"},
      {{{0, 10}, true, "", "asc"}, "include_empty=true&size=10&sort=asc"},
      {{{0, 0}, false, "a b&c", ""}, "by=a+b%26c"},
  };
  for (const auto& q : queries) {
    // Checks the query builder on its own and then the request actually sent, so a listing that
    // bypassed or altered the builder's result would be caught.
    EXPECT_EQ(detail::SigningProcessQuery(q.p), q.query);
    fake.ClearRequests();
    ASSERT_TRUE(client->ListSigningProcesses(ctx, q.p));
    auto got = only(fake);
    EXPECT_EQ(got.path, "/signing-processes");
    EXPECT_EQ(got.query, q.query);
  }

  // Nested requests are cleared from listings, kept when reading one process.
  Json withRequests = fakeplatform::SigningProcessRecord("sp_9", "n", false);
  // The same record is served to both routes, so the empty list after listing and the single entry
  // after reading come from the client's handling and not from different data.
  withRequests["signature_requests"] = Json::array({{{"id", "sr-1"}}});
  fake.On("GET", "/signing-processes", Answer::JSON({{"content", Json::array({withRequests})}, {"total_pages", 3},
                                                     {"total_elements", 21}, {"page", 2}}));
  fake.On("GET", "/signing-processes/sp_9", Answer::JSON(withRequests));
  auto list = client->ListSigningProcesses(ctx, {});
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->Content.size(), 1u);
  EXPECT_TRUE(list->Content[0].SignatureRequests.empty());
  EXPECT_EQ(list->TotalElements, 21);
  EXPECT_EQ(list->TotalPages, 3);
  auto one = client->GetSigningProcess(ctx, "sp_9");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->SignatureRequests.size(), 1u);

  // Cancel: an empty note sends {}.
  fake.ClearRequests();
  // These bodies carry no final newline, unlike the creation body above. Since bodies are compared
  // exactly, the two forms must not be unified.
  ASSERT_TRUE(client->CancelSigningProcess(ctx, "sp_1", ""));
  auto cancel = only(fake);
  EXPECT_EQ(cancel.method, "POST");
  EXPECT_EQ(cancel.path, "/signing-processes/sp_1/cancel");
  EXPECT_EQ(cancel.body, "{}");
  fake.ClearRequests();
  ASSERT_TRUE(client->CancelSigningProcess(ctx, "sp_1", "changed"));
  EXPECT_EQ(only(fake).body, "{\"note\":\"changed\"}");
  auto missing = client->CancelSigningProcess(ctx, "sp_404", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(missing.error()), 404);
}

// This call has its own status rule. Of the replies below, the 201 is refused even though it is a
// success code, and the error text is the reply's message, even when that is empty. A body that
// can't be decoded, such as the HTML page or the bare 204, gives a decoding error instead.
TEST_F(SigningCalls, CheckQES) {
  struct Case {
    // The second case spells its key in lower case throughout, while the client writes it as
    // StatusForSigningResponse; the reply must be accepted all the same.
    Answer answer;
    bool ok;
    std::string error;  // exact text; "*" for any decoding error
  } cases[] = {
      {Answer::JSON(fakeplatform::DefaultQESStatus()), true, ""},
      {Answer::JSON({{"statusforsigningresponse", Json::array({{{"jurisdiction", "eidas"}, {"status", "S"},
                                                                 {"expirationDate", "2027-01-01T00:00:00Z"}}})}}),
       true, ""},
      {Answer::JSON({{"message", "abc"}}, 403), false, "abc"},
      {Answer::JSON({{"message", ""}}, 400), false, ""},
      {Answer::JSON({{"message", "moved"}}, 201), false, "moved"},
      {Answer::Text("<html>oops</html>", 500), false, "*"},
      {Answer::Status(204), false, "*"},
  };
  for (const auto& c : cases) {
    fake.On("POST", "/user/identity/signing-status", c.answer);
    fake.ClearRequests();
    auto r = client->CheckQES(ctx, CheckQESRequest{"+41 79"});
    auto req = only(fake);
    EXPECT_EQ(req.body, "{\"phone_number\":\"+41 79\"}\n");
    EXPECT_FALSE(req.Header("traceparent").empty());
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text();
      ASSERT_EQ(r->StatusForSigningResponse.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r) << c.answer.status;
    // Callers can't get the HTTP status out of this error, unlike with the other failing calls
    // tested here. Moving the call to the common status rule would break this.
    EXPECT_EQ(As<ApiError>(r.error()), nullptr) << "the status is not mapped";
    if (c.error != "*") {
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      EXPECT_FALSE(r.error().text().empty());
    }
  }
  fake.On("POST", "/user/identity/signing-status", Answer::JSON(fakeplatform::DefaultQESStatus()));
  auto r = client->CheckQES(ctx, CheckQESRequest{"1"});
  ASSERT_TRUE(r);
  // Negative indent and no newline give the compact one-line form, so the output can be compared
  // as a single string, including the capitals in the outer key.
  EXPECT_EQ(json::Write(json::ToJson(*r), {.indent = -1, .newline = false}),
            R"({"StatusForSigningResponse":[{"jurisdiction":"zertes","signatureLevel":"qes","status":"USER_SIGNING_STATUS_OK"}]})");
}

TEST_F(SigningCalls, Identities) {
  // The reply has only an ID and a status. The result must lay these over the caller's record: the
  // status turns from "new" to "pending", while name and e-mail address, absent from the reply,
  // are kept. The merge has to happen on a copy, as checked below.
  fake.On("POST", "/user/identity/verify", Answer::JSON({{"uid", "u1"}, {"status", "pending"}}));
  Identity sent;
  sent.Name = "Bob";
  sent.Email = "bob@example.com";
  sent.Status = "new";
  auto r = client->VerifyIdentity(ctx, sent);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->UID, "u1");
  EXPECT_EQ(r->Status, "pending");
  EXPECT_EQ(r->Name, "Bob");
  EXPECT_EQ(r->Email, "bob@example.com");
  EXPECT_EQ(sent.Status, "new") << "the caller's identity is not changed";
  auto req = only(fake);
  EXPECT_EQ(req.query, "other-user=true");
  EXPECT_EQ(req.BodyJSON().value()["name"], "Bob");

  fake.On("GET", "/user/identity/([^/]+)", Answer::JSON({{"uid", "x"}, {"status", "verified"}}));
  fake.ClearRequests();
  // In a path the space becomes %20 and the slash %2F, keeping the identifier to one segment.
  // Query values follow another rule, where a space becomes a plus sign.
  auto g = client->GetIdentity(ctx, "id 1/2");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Status, "verified");
  req = only(fake);
  EXPECT_EQ(req.path, "/user/identity/id%201%2F2");
  EXPECT_EQ(req.query, "simplified-status=true");
}

TEST_F(SigningCalls, EvidenceIsAnOpenStream) {
  // Larger than what the stream holds ahead of its reader, so the transfer waits for reading.
  std::string archive(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, and as 251 is prime, no power-of-two block size is a
  // multiple of it. Blocks of such a size that get swapped or repeated would therefore show in the
  // comparison. It starts 0, 131, 11 (262 - 251).
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 131 % 251);
  fake.On("GET", "/user/identity/id-1/evidence", Answer::Text(archive, 200, "application/zip"));
  auto s = client->DownloadEvidence(ctx, "id-1");
  ASSERT_TRUE(s) << s.error().text();
  auto all = (*s)->ReadAll();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->size(), archive.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both strings of over three
  // megabytes on a mismatch.
  EXPECT_TRUE(*all == archive);
  EXPECT_TRUE((*s)->Close());

  // Closing before the end abandons the transfer without waiting for it.
  auto early = client->DownloadEvidence(ctx, "id-1");
  ASSERT_TRUE(early);
  char buf[100];
  auto n = (*early)->Read(buf);
  ASSERT_TRUE(n);
  // A read may return less than the buffer holds, so only progress is required, not 100 bytes.
  EXPECT_GT(*n, 0u);
  EXPECT_TRUE((*early)->Close());
  // Reading after Close succeeds with zero bytes, just like the end of the data. A reader can't
  // tell the two apart from this result. The reset that follows checks that destroying a closed
  // stream works too.
  EXPECT_EQ((*early)->Read(buf).value(), 0u);
  early->reset();

  // An empty archive, and a stream dropped unread.
  fake.On("GET", "/user/identity/empty/evidence", Answer::Text("", 200, "application/zip"));
  auto empty = client->DownloadEvidence(ctx, "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->ReadAll().value(), "");
  // The returned stream is a temporary, destroyed at the end of this statement without being read
  // or closed. Its destructor has to give up the large unread transfer by itself, or the test
  // would hang or leak it.
  ASSERT_TRUE(client->DownloadEvidence(ctx, "id-1"));

  // A failed transfer is reported after the bytes that came before it.
  fake.On("GET", "/user/identity/cut/evidence", [](const Recorded&, const std::smatch&) {
    Answer a = Answer::Text(std::string(5000, 'z'), 200, "application/zip");
    // The reply breaks off after 1000 of its 5000 bytes. Opening the stream still succeeds, as the
    // status has arrived by then; ReadAll must fail rather than pass off the short data as a whole
    // archive.
    a.truncateAt = 1000;
    return a;
  });
  auto cut = client->DownloadEvidence(ctx, "cut");
  ASSERT_TRUE(cut);
  EXPECT_FALSE((*cut)->ReadAll());

  fake.On("GET", "/user/identity/gone/evidence", Answer::JSON({{"message", "no evidence"}}, 404));
  auto gone = client->DownloadEvidence(ctx, "gone");
  // A failing status is reported by the opening call itself, so the caller gets an ApiError and
  // never a stream holding the error body.
  ASSERT_FALSE(gone);
  const ApiError* api = As<ApiError>(gone.error());
  ASSERT_NE(api, nullptr) << gone.error().text();
  EXPECT_EQ(api->StatusCode, 404);
  EXPECT_EQ(api->Message, "no evidence");
}

TEST_F(SigningCalls, EPrescriptions) {
  // Both fakes answer these paths alike, so a call sent to the wrong base would still succeed.
  // Only the recorded requests tell them apart, which is why the loop below also checks the fake
  // that should have stayed idle.
  for (auto* f : {&fake, &partner}) {
    f->On("POST", "/eprescription/.*", Answer::Status(204));
    f->On("GET", "/eprescription/rx-1",
          Answer::JSON({{"events", Json::array({{{"unlock_reason", "ok"}}})}, {"version", "v7"}, {"last_event_hash", "h"}}));
  }
  fake.On("POST", "/eprescription/sign/rx-1", Answer::JSON({{"signature", "sig"}, {"signer", "0xabc"}, {"timestamp", 1700000000}}));
  fake.On("GET", "/eprescription/keys", Answer::JSON(Json::array({{{"key", "k1"}}})));
  fake.On("GET", "/eprescription/.well-known/event-signing-root-keys.json", Answer::JSON({{"data", {"r1", "r2"}}}));

  auto sig = client->SignERx(ctx, "unused", "0xhash", "rx-1");
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(sig->Timestamp, 1700000000);
  // The body carries just the hash; the prescription ID is in the path. This has to be checked
  // before the keys are fetched, as that adds a second request to the same fake.
  EXPECT_EQ(only(fake).body, "{\"hash\":\"0xhash\"}\n");
  EXPECT_EQ(client->FetchERxKeys(ctx, "")->at(0).Key, "k1");
  fake.ClearRequests();
  auto roots = client->FetchERxRootSigningCertificate(ctx);
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->size(), 2u);
  EXPECT_EQ(only(fake).Header("Accept"), "application/json");

  // The detail goes to the destination chosen by UsingAuthMethod; without one the call fails.
  EXPECT_FALSE(client->FetchPrescriptionDetail(ctx, "rx-1"));
  partner.ClearRequests();
  // Method 1 leads to the partner here. Reading the detail is the one call in this test that needs
  // such a choice first.
  auto detail = client->UsingAuthMethod(1)->FetchPrescriptionDetail(ctx, "rx-1");
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(detail->Version, "v7");
  // The single event carries an unlock reason, which is enough for the reasons to count as
  // visible.
  EXPECT_FALSE(detail->HasLockReasonsHidden());
  EXPECT_EQ(only(partner).Header("Accept"), "application/json");

  // Mind the argument order when adding cases: CancelERx takes the version before the prescription
  // ID, while RevokeERx, DispenseERx and LockERx take the ID first. All are strings, so a mix-up
  // compiles and shows only in the path and the If-Match header.
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    FakePlatform* target;
    // Without a dispense list, neither a body nor a content type is sent, but force is still
    // written as false. Within a list, an empty substitute is kept, while a substitute type of 0
    // is left out, as for p1.
    std::string path, query, body, contentType;
  } cases[] = {
      {"revoke, partner", [&] { return client->RevokeERx(ctx, "", "rx-1", "v7", false); }, &partner,
       "/eprescription/revoke/rx-1", "", "", ""},
      {"revoke, main", [&] { return client->RevokeERx(ctx, "", "rx-1", "v7", true); }, &fake,
       "/eprescription/revoke/rx-1", "", "", ""},
      {"cancel, partner", [&] { return client->CancelERx(ctx, "v7", "rx-1", "ev-2", false); }, &partner,
       "/eprescription/cancel/rx-1/event/ev-2", "", "", ""},
      {"cancel, main", [&] { return client->CancelERx(ctx, "v7", "rx-1", "ev-2", true); }, &fake,
       "/eprescription/cancel/rx-1/event/ev-2", "", "", ""},
      {"dispense without a list", [&] { return client->DispenseERx(ctx, "", "rx-1", "v7", std::nullopt, false); },
       &partner, "/eprescription/dispense/rx-1", "force=false", "", ""},
      {"dispense", [&] {
         return client->DispenseERx(ctx, "", "rx-1", "v7", Dispenses{{"p1", 2, "", 0}, {"p2", 1, "s", 3}}, true);
       }, &partner, "/eprescription/dispense/rx-1", "force=true",
       R"([{"id":"p1","amount":2,"substitute":""},{"id":"p2","amount":1,"substitute":"s","substitute_id_type":3}])",
       "application/json"},
      {"lock", [&] { return client->LockERx(ctx, "rx-1", "v7", ""); }, &partner, "/eprescription/lock/rx-1", "",
       R"({"reason":""})", "application/json"},
      {"unlock", [&] { return client->UnlockERx(ctx, "rx-1", "v7", "fixed"); }, &partner,
       "/eprescription/unlock/rx-1", "", R"({"reason":"fixed"})", "application/json"},
  };
  for (const auto& c : cases) {
    fake.ClearRequests();
    partner.ClearRequests();
    auto r = c.call();
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ((c.target == &fake ? partner : fake).Requests().size(), 0u) << c.name;
    auto req = only(*c.target);
    EXPECT_EQ(req.method, "POST") << c.name;
    EXPECT_EQ(req.path, c.path) << c.name;
    EXPECT_EQ(req.query, c.query) << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    // The version travels only in this header. In HTTP, If-Match makes the change conditional on
    // the version the caller last saw; the 409 below stands for a stale one.
    EXPECT_EQ(req.Header("If-Match"), "v7") << c.name;
    // Header gives an empty string for a missing header, so comparing the value alone could not
    // tell a missing content type from an empty one.
    EXPECT_EQ(req.HasHeader("Content-Type"), !c.contentType.empty()) << c.name;
    EXPECT_EQ(req.Header("Content-Type"), c.contentType) << c.name;
  }

  partner.On("POST", "/eprescription/cancel/.*", Answer::JSON({{"message", "stale"}}, 409));
  auto conflict = client->CancelERx(ctx, "v6", "rx-1", "ev-2", false);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(conflict.error()), 409);
}

// A reply without certificates is an error and not an empty list, whether the data is empty or
// missing.
TEST_F(SigningCalls, RootSigningKeyFailures) {
  struct Case {
    Answer answer;
    std::string prefix;
  } cases[] = {
      {Answer::JSON({{"data", Json::array()}}), "received empty response for root sigining certificate"},
      {Answer::JSON(Json::object()), "received empty response for root sigining certificate"},
      {Answer::Text("nope", 200, "application/json"), "could not JSON-decode response body: "},
  };
  for (const auto& c : cases) {
    fake.On("GET", "/eprescription/.well-known/event-signing-root-keys.json", c.answer);
    auto r = client->FetchERxRootSigningCertificate(ctx);
    ASSERT_FALSE(r);
    // Only the start is compared, because the decoding error goes on with the parser's own text
    // after the colon.
    EXPECT_EQ(r.error().text().substr(0, c.prefix.size()), c.prefix);
  }
}

// Reasons count as hidden when no event has an unlock reason and the prescription itself has no
// lock reason. Either one alone makes them visible: two blank events stay hidden until the second
// gets "u", and with no events at all the lock reason "l" is enough.
TEST_F(SigningCalls, PrescriptionLockReasons) {
  PrescriptionDetail d;
  EXPECT_TRUE(d.HasLockReasonsHidden());
  d.Events = {{"", ""}, {"", ""}};
  EXPECT_TRUE(d.HasLockReasonsHidden());
  d.Events[1].UnlockReason = "u";
  EXPECT_FALSE(d.HasLockReasonsHidden());
  d.Events.clear();
  d.PrescriptionData.LockReason = "l";
  EXPECT_FALSE(d.HasLockReasonsHidden());
}

TEST_F(SigningCalls, SignCovid) {
  ::unsetenv("MOCK_COVID_CERTIFICATE");
  fake.On("POST", "/covid/sign", Answer::JSON({{"signature_value", "sv"}, {"algorithm", "ES256"}, {"kid", "k1"}}));
  // None of these values turns the mock on: the comparison is exact, so "TRUE" and "1" still reach
  // the platform. The empty entry stands for a variable that is not set, not for one set to an
  // empty string.
  for (const char* mock : {"", "TRUE", "1"}) {
    if (*mock != '\0') ::setenv("MOCK_COVID_CERTIFICATE", mock, 1);
    fake.ClearRequests();
    auto r = client->SignCovid(ctx, "api-key-1", "h", "v", "urn:uvci:1");
    ASSERT_TRUE(r) << mock << ": " << r.error().text();
    EXPECT_EQ(r->Signature, "sv");
    EXPECT_EQ(r->Kid, "k1");
    auto req = only(fake);
    EXPECT_EQ(req.path, "/covid/sign");
    EXPECT_EQ(req.Header("Api-Key"), "api-key-1");
    EXPECT_EQ(req.body, R"({"hash":"h","certificate_type":"v","certificate_id":"urn:uvci:1"})"
                        "\n");
  }
  ::setenv("MOCK_COVID_CERTIFICATE", "true", 1);
  fake.ClearRequests();
  // With the variable set to "true", the call succeeds even without an API key and sends nothing.
  // The variable belongs to the whole process, so it is removed right after the call, before an
  // ASSERT could leave the test early and pass it on to later tests.
  auto r = client->SignCovid(ctx, "", "h", "v", "id");
  ::unsetenv("MOCK_COVID_CERTIFICATE");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Kid, "6457");
  // The mock signature is checked by its form alone: 130 lower-case hex digits, which is 65 bytes.
  EXPECT_EQ(r->Signature.size(), 130u);
  EXPECT_EQ(r->Signature.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace tess::cli::api
