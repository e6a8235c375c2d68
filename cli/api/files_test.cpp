// The file, registration, claim, stored-document and short-link calls against the fake
// platform: the exact requests sent and how the replies are read.
#include <gtest/gtest.h>

#include "cli/api/client.hpp"
#include "cli/api/files.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::api {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;
using platform::errors::ApiError;

// Starts a fresh fake platform for each test and points all three base URLs of the client at it,
// so a call lands in the same request log whichever service it belongs to. Members are destroyed
// in reverse order, so the client goes before the server it talks to.
class FileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    // The context carries a trace of its own, because the claim test later compares the trace id
    // in a sent header with the one stored here.
    auto c = servicekit::tracing::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
    client = NewClient(config::LoginParams{.ApiURL = fake.URL(), .ZUVApiURL = fake.URL(), .IdentityServerURL = fake.URL(), .AuthValue = "Bearer tok", .Tenant = "acme", .Timeout = std::chrono::seconds(5)});
  }
  // Returns the one request recorded since the last ClearRequests. It uses EXPECT because the
  // ASSERT macros cannot stand in a function that returns a value; with an empty log it hands back
  // a blank record, so the caller's comparisons fail instead of reading past the end.
  Recorded only() {
    auto reqs = fake.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? Recorded{} : reqs[0];
  }
  FakePlatform fake;
  Context ctx;
  ClientPtr client;
};

// Pins the query text of a registration: keys come in alphabetical order, "digital_twin" and
// "scope" are sent even when false or empty, and the other keys appear only when they hold a
// value.
TEST_F(FileCalls, RegisterQueryKeepsItsKeyOrderAndOptionalRules) {
  struct Case {
    const char* name;
    RegisterRequest req;
    std::string query;
  };
  // DigitalArchive is the field behind the "digital_twin" key: true here gives
  // "digital_twin=true", while the two other cases leave it at false.
  RegisterRequest qes;
  qes.Scope = "register";
  qes.LegalWeight = "qes";
  qes.DigitalArchive = true;
  RegisterRequest all;
  all.Scope = "sign";
  all.SignatureType = "pades";
  all.Note = "a note & more";
  all.LegalWeight = "aes";
  all.Jurisdiction = "eidas";
  all.Retrospective = true;
  const Case cases[] = {
      {"three keys", qes, "digital_twin=true&legal_weight=qes&scope=register"},
      {"nothing set", RegisterRequest{}, "digital_twin=false&scope="},
      {"everything", all,
       "digital_twin=false&jurisdiction=eidas&legal_weight=aes&note=a+note+%26+more&retrospective=true&scope=sign&"
       "signature_type=pades"},
  };
  fake.On("POST", "/file/register", Answer::JSON({{"request_id", "req-1"}}));
  for (const auto& c : cases) {
    // Drops the previous case's record but keeps the route, so that only() finds exactly one
    // request in each round.
    fake.ClearRequests();
    // The table is const and describes the query alone; the copy takes the file, which travels in
    // the body and must not show up in the query.
    RegisterRequest req = c.req;
    req.File.Hash = "0xabc";
    req.File.Name = "a.pdf";
    auto r = client->Register(ctx, req);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->RequestID, "req-1") << c.name;
    auto got = only();
    EXPECT_EQ(got.method, "POST") << c.name;
    EXPECT_EQ(got.query, c.query) << c.name;
    EXPECT_EQ(got.Header("Content-Type"), "application/json") << c.name;
    // The expected text is built with json::Write as well, so the check after it names the closing
    // brace and newline literally.
    EXPECT_EQ(got.body, json::Write(json::ToJson(req.File), {.indent = -1})) << c.name;
    EXPECT_TRUE(got.body.ends_with("}\n")) << c.name;
  }
}

// A 200 reply with no body or with "{}" counts as registered, with an empty RequestID. A body that
// is not JSON is a failure even at status 200, and a 409 becomes an ApiError with the code
// "conflict" and the message of the reply.
TEST_F(FileCalls, RegisterCountsAnEmptyReplyAsSuccessWithoutRequestID) {
  RegisterRequest req;
  req.Scope = "register";
  for (const auto& body : {std::string(), std::string("{}")}) {
    fake.ClearRoutes();
    fake.On("POST", "/file/register", Answer::Text(body, 200, "application/json"));
    auto r = client->Register(ctx, req);
    ASSERT_TRUE(r) << "body '" << body << "': " << r.error().text();
    EXPECT_EQ(r->RequestID, "");
  }
  // From here on the same route is set again without ClearRoutes; the checks rely on the newest
  // answer being the one served.
  fake.On("POST", "/file/register", Answer::Text("not json", 200));
  EXPECT_FALSE(client->Register(ctx, req));
  fake.On("POST", "/file/register", Answer::JSON({{"message", "already registered"}}, 409));
  auto r = client->Register(ctx, req);
  ASSERT_FALSE(r);
  const auto* api = As<ApiError>(r.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, "conflict");
  EXPECT_EQ(api->Message, "already registered");
}

// The id travels as a query value, where a slash becomes "%2F" and a blank becomes "+". In a path
// the blank is written "%20" instead, as the access test shows with "f 1".
TEST_F(FileCalls, SolicitationPollsByEscapedRequestID) {
  fake.On("GET", "/file/register/status",
          Answer::JSON({{"status", "done"},
                        {"signatures", Json::array({{{"file_hash", "0x1"}, {"signature_value", "c2ln"}}})}}));
  auto r = client->Solicitation(ctx, "req/1 2");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "done");
  ASSERT_EQ(r->Signatures.size(), 1u);
  EXPECT_EQ(r->Signatures[0].SignatureValue, "c2ln");
  auto got = only();
  EXPECT_EQ(got.path, "/file/register/status");
  EXPECT_EQ(got.query, "request_id=req%2F1+2");
}

// Walks through the calls on file records in one go. An id is always one path segment here, and
// the write calls send a JSON array even for a single record.
TEST_F(FileCalls, FileRecordsRevokeCreateAndAccess) {
  fake.On("GET", "/file/.*", Answer::JSON({{"hash", "0xfeed"}, {"name", "a.pdf"}}));
  fake.On("PUT", "/file/revoke", Answer::Status(200));
  fake.On("POST", "/file", Answer::Status(201));
  fake.On("DELETE", "/file/.*/access", Answer::Status(204));

  auto f = client->File(ctx, "id/with?odd");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->Hash, "0xfeed");
  // Without the escapes the slash would add a path level and the question mark would start a
  // query, so another resource would be asked for.
  EXPECT_EQ(only().path, "/file/id%2Fwith%3Fodd");

  fake.ClearRequests();
  ASSERT_TRUE(client->Revoke(ctx, *f));
  auto revoke = only();
  EXPECT_EQ(revoke.method, "PUT");
  // The record is written without its own newline because it sits inside the brackets; the single
  // newline follows the closing bracket.
  EXPECT_EQ(revoke.body, "[" + json::Write(json::ToJson(*f), {.indent = -1, .newline = false}) + "]\n");

  fake.ClearRequests();
  CreateFileParams p;
  p.Hashes = {{"Keccak256", "0x1"}};
  p.Name = "a.pdf";
  p.FormStatus = "active";
  ASSERT_TRUE(client->CreateFile(ctx, {p}));
  // Compared as literal text, so key order counts, and so does sending unset fields: "claim_key"
  // and "id" go out as empty strings and "digital_twin" as false.
  EXPECT_EQ(only().body,
            R"([{"hashes":[{"algorithm":"Keccak256","value":"0x1"}],"name":"a.pdf","claim_key":"",)"
            R"("digital_twin":false,"form_status":"active","id":""}])"
            "\n");

  fake.ClearRequests();
  ASSERT_TRUE(client->DeleteFileAccess(ctx, "f 1"));
  auto del = only();
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.path, "/file/f%201/access");

  fake.ClearRequests();
  // An empty id would leave a hole in the path, and ".." is a dot segment that can be resolved to
  // the parent path. Both are refused before anything is sent, which the empty request log proves.
  EXPECT_FALSE(client->DeleteFileAccess(ctx, ""));
  EXPECT_FALSE(client->File(ctx, ".."));
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(FileCalls, FileIdentitiesAreDecoded) {
  fake.On("GET", "/file/f1/signature/identity", Answer::JSON(Json::array({{{"id", "i1"}}, {{"id", "i2"}}})));
  auto r = client->GetFileIdentities(ctx, "f1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 2u);
}

// A claim must be a JSON object and the claim list an array. The colons of the claim id are
// escaped in the path, and both GET requests carry a JSON content type although they have no body
// to describe.
TEST_F(FileCalls, ClaimAndClaimListAreFetchedAsJSON) {
  fake.On("GET", "/claim/cert%3Ahash%3A0x1", Answer::JSON({{"@context", "https://x/claim/v2"}, {"exp", {{"value", 5}}}}));
  fake.On("GET", "/claim", Answer::JSON(Json::array({{{"user_uid", "u1"}, {"claim_hash", "0xc"}, {"scope", "sign"}}})));
  auto c = client->Claim(ctx, "cert:hash:0x1");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Members.at("@context"), "https://x/claim/v2");
  auto got = only();
  EXPECT_EQ(got.path, "/claim/cert%3Ahash%3A0x1");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  auto tp = servicekit::tracing::ParseTraceParent(got.Header("traceparent"));
  ASSERT_TRUE(tp);
  // The request stays in the caller's trace but has a parent id of its own, so the trace id
  // matches and the parent id must differ.
  EXPECT_EQ(tp->TraceID, servicekit::tracing::GetTraceContext(ctx).TraceID);
  EXPECT_NE(tp->ParentID, servicekit::tracing::GetTraceContext(ctx).ParentID);

  fake.ClearRequests();
  auto list = client->ClaimMetadata(ctx);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  // The reply has three keys, so the third field of the entry stays empty.
  EXPECT_EQ((*list)[0], (ClaimMetadata{"u1", "0xc", "", "sign"}));
  EXPECT_EQ(only().Header("Content-Type"), "application/json");

  fake.On("GET", "/claim/missing", Answer::JSON({{"message", "no claim"}}, 404));
  auto missing = client->Claim(ctx, "missing");
  ASSERT_FALSE(missing);
  ASSERT_NE(As<ApiError>(missing.error()), nullptr);
  EXPECT_EQ(As<ApiError>(missing.error())->Code, "not_found");
  // The status is 200 and the body is valid JSON, yet the call has to fail because the shape is
  // wrong.
  fake.On("GET", "/claim/list", Answer::JSON(Json::array()));
  EXPECT_FALSE(client->Claim(ctx, "list")) << "a list is no claim";
}

// The document comes back as raw bytes plus metadata. Reply headers that begin with "Tslm-" in any
// letter case are kept, with the prefix removed and the name in lower case, so "tslm-file-NAME"
// becomes "file-name"; "X-Other" is left out.
TEST_F(FileCalls, FetchDocumentTakesTheTslmHeadersWithoutAuthorization) {
  // The length is given because the text holds a zero byte, at which a plain C string would end: 4
  // bytes, the zero and 5 more make 10.
  Answer doc = Answer::Text(std::string("%PDF\0bytes", 10), 200, "application/pdf");
  doc.headers = {{"Tslm-Version", "3"}, {"tslm-file-NAME", "a.pdf"}, {"X-Other", "x"}};
  fake.On("GET", "/storage/doc-1", doc);
  auto r = client->FetchDocument(ctx, fake.URL() + "/storage/doc-1#secretkey");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->bytes, std::string("%PDF\0bytes", 10));
  EXPECT_EQ(r->metadata, (std::map<std::string, std::string>{{"file-name", "a.pdf"}, {"version", "3"}}));
  auto got = only();
  // The client was built with a bearer value, but the document URL names its own host, so the
  // token must not travel with the request. The trace header still does.
  EXPECT_FALSE(got.HasHeader("Authorization"));
  EXPECT_TRUE(got.HasHeader("traceparent"));

  fake.On("GET", "/storage/gone", Answer::JSON({{"message", "gone"}}, 404));
  auto gone = client->FetchDocument(ctx, fake.URL() + "/storage/gone");
  ASSERT_FALSE(gone);
  ASSERT_NE(As<ApiError>(gone.error()), nullptr);
  EXPECT_EQ(As<ApiError>(gone.error())->StatusCode, 404);
  EXPECT_FALSE(client->FetchDocument(ctx, "not a url"));
}

// Covers each outcome of a short link. A redirect with a "file" parameter gives that target, a
// link that does not resolve comes back unchanged, a 404 or 503 is an ApiError, and an unusable
// target is an error that hides the fragment.
TEST_F(FileCalls, TryResolveShortenedURLReadsTheRedirectWithoutFollowingIt) {
  const std::string archive = "https://archive.example/storage/doc-7";
  // The target is escaped so that it stays one query value. This Location is absolute and the next
  // one relative; both forms have to work.
  fake.On("GET", "/s/abc", Answer::Redirect(fake.URL() + "/view?x=1&file=" + net::QueryEscape(archive), 302));
  fake.On("GET", "/s/keyed", Answer::Redirect("/view?file=" + net::QueryEscape(archive + "#own"), 302));
  fake.On("GET", "/s/nofile", Answer::Redirect("/view?x=1", 302));
  fake.On("GET", "/s/bad", Answer::Redirect("/view?file=" + net::QueryEscape("http://h/%zz"), 302));
  fake.On("GET", "/plain", Answer::Text("a page"));
  fake.On("GET", "/denied", Answer::JSON({{"message", "who are you"}}, 401));
  fake.On("GET", "/missing", Answer::JSON({{"message", "no such link"}}, 404));
  fake.On("GET", "/down", Answer::JSON({{"message", "busy"}}, 503));
  // This route exists so that a followed redirect would be answered and counted, which makes the
  // zero count below meaningful.
  fake.On("GET", "/view", Answer::Text("followed"));

  auto r = client->TryResolveShortenedURL(ctx, fake.URL() + "/s/abc#k");
  ASSERT_TRUE(r) << r.error().text();
  // The target has no fragment, so the "#k" of the short link moves over to it.
  EXPECT_EQ(*r, archive + "#k");
  EXPECT_EQ(fake.Count("GET", "/view"), 0u) << "the redirect is not followed";

  r = client->TryResolveShortenedURL(ctx, fake.URL() + "/s/keyed#k");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, archive + "#own") << "the target's own fragment stays";

  // A redirect without "file", an ordinary page and a 401 all mean that there is nothing to
  // resolve, so the input returns whole, fragment included.
  for (const char* path : {"/s/nofile", "/plain", "/denied"}) {
    auto same = client->TryResolveShortenedURL(ctx, fake.URL() + path + "#k");
    ASSERT_TRUE(same) << path << ": " << same.error().text();
    EXPECT_EQ(*same, fake.URL() + path + "#k") << path;
  }

  struct Failing {
    const char* path;
    int status;
    const char* code;
  };
  for (const auto& f : {Failing{"/missing", 404, "not_found"}, Failing{"/down", 503, "unknown_error"}}) {
    auto e = client->TryResolveShortenedURL(ctx, fake.URL() + f.path);
    ASSERT_FALSE(e) << f.path;
    const auto* api = As<ApiError>(e.error());
    ASSERT_NE(api, nullptr) << f.path << ": " << e.error().text();
    EXPECT_EQ(api->StatusCode, f.status);
    EXPECT_EQ(api->Code, f.code);
  }

  // "%zz" is no valid percent escape, so the target cannot be parsed. The message quotes both URLs
  // but replaces the short link's fragment with "redacted", and the parser's error remains
  // reachable as the cause.
  auto bad = client->TryResolveShortenedURL(ctx, fake.URL() + "/s/bad#secretkey");
  ASSERT_FALSE(bad);
  const std::string text = bad.error().text();
  EXPECT_TRUE(text.starts_with("Shortened URL \"" + fake.URL() + "/s/bad#redacted\" resolved to an invalid URL \"http://h/%zz\": "))
      << text;
  EXPECT_EQ(text.find("secretkey"), std::string::npos);
  EXPECT_NE(bad.error().cause(), nullptr);
}

// A short link a remote caller hands over reaches no inner address; one on the platform does.
TEST_F(FileCalls, ShortLinksOfRemoteCallersConnectToPublicAddressesOnly) {
  // A second server on its own port that is in none of the client's base URLs, so to the client it
  // is a foreign loopback address.
  FakePlatform inner;
  ASSERT_TRUE(inner.Start());
  inner.On("GET", "/abcdefghijk", Answer::Text("inner page"));
  fake.On("GET", "/s/abc", Answer::Redirect("https://archive.example/view?file=" + net::QueryEscape("https://store.example/d"), 302));
  // The mark is the only difference between the refused call and the last one, which both use the
  // same link.
  const Context remote = net::MarkRemotePeer(ctx);
  auto refused = client->TryResolveShortenedURL(remote, inner.URL() + "/abcdefghijk#k");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("loopback address"), std::string::npos) << refused.error().text();
  EXPECT_TRUE(inner.Requests().empty());
  // The fake platform is on loopback too, but it is the configured platform host, so the remote
  // mark does not block it.
  auto own = client->TryResolveShortenedURL(remote, fake.URL() + "/s/abc#k");
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(*own, "https://store.example/d#k");
  auto local = client->TryResolveShortenedURL(ctx, inner.URL() + "/abcdefghijk#k");
  ASSERT_TRUE(local) << local.error().text();
  // The one request is from the unmarked call; the refused call never reached this server.
  EXPECT_EQ(inner.Requests().size(), 1u);
}

// A 404 means the id is free; a 200 or a redirect means it is taken. Other statuses and a dead
// connection give an error, since reading them as "free" could let a used id be handed out again.
TEST_F(FileCalls, ShortenerExistsAnswersOnlyFromAClearStatus) {
  fake.On("GET", "/shortener/free", Answer::JSON({{"message", "not found"}}, 404));
  fake.On("GET", "/shortener/taken", Answer::Text("ok"));
  fake.On("GET", "/shortener/linked", Answer::Redirect(fake.URL() + "/storage/x", 302));
  fake.On("GET", "/shortener/locked", Answer::JSON({{"message", "unauthorized"}}, 401));
  fake.On("GET", "/shortener/broken", Answer::JSON({{"message", "oops"}}, 500));
  fake.On("GET", "/shortener/garbled", Answer::Text("<html>bad gateway</html>", 502));
  fake.On("GET", "/storage/x", Answer::Text("document"));

  auto free = client->ShortenerExists(ctx, "free");
  ASSERT_TRUE(free) << free.error().text();
  EXPECT_FALSE(*free);
  for (const char* id : {"taken", "linked"}) {
    auto taken = client->ShortenerExists(ctx, id);
    ASSERT_TRUE(taken) << id << ": " << taken.error().text();
    EXPECT_TRUE(*taken) << id;
  }
  EXPECT_EQ(fake.Count("GET", "/storage/x"), 0u) << "the short link is not followed";
  for (const char* id : {"locked", "broken"}) {
    auto e = client->ShortenerExists(ctx, id);
    ASSERT_FALSE(e) << id << " must not be taken for an answer";
    // The status can still be read from the error, so a caller can tell a refused login from a
    // broken service.
    EXPECT_NE(platform::errors::GetStatusCodeFromError(e.error()), -1) << e.error().text();
  }
  EXPECT_FALSE(client->ShortenerExists(ctx, "garbled"));
  // The same id was answered with "free" above, so only the stopped server can explain the error
  // now. This has to come last, as no later call could be answered.
  fake.Stop();
  EXPECT_FALSE(client->ShortenerExists(ctx, "free")) << "no service, no answer";
}

}  // namespace
}  // namespace tess::cli::api
