/*
 * Drives the document client, the platform transport and the password-grant token exchange over
 * HTTP against fake servers on the loopback address. A test registers answers on a fake, makes the
 * call, then checks both the returned value and the requests the fake recorded. In the fixture,
 * `fake` is the platform at the client's base URL and `other` is a second origin for redirects and
 * foreign links. A later `On` for the same method and path takes over from the earlier one, and
 * recorded requests pile up until ClearRequests, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include "net/credentials.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "pdf/api/client.hpp"
#include "platform/transport/transport.hpp"
#include "pdf/authentication/keycloak.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdf::api {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;


// GoogleTest builds a new fixture object for each test, so neither registered answers nor recorded
// requests carry over from one test to the next.
class DocClientTest : public ::testing::Test {
 protected:
  // A fatal assertion that fails here makes GoogleTest skip the test body, so no test runs against
  // a server that did not start.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    // The defaults answer the user, token, storage and shortener routes that several tests call
    // without registering them. `other` gets no defaults, so a test has to register what it wants
    // from it.
    fake.InstallDefaults();
    ASSERT_TRUE(other.Start());
    // The context carries a trace because the lock test compares the "traceparent" sent with the
    // one read from this context.
    ctx = *servicekit::tracing::UpdateTraceContext(Context::Background());
  }
  // The same value goes to both clients: the Keycloak client acts on it when it has the form
  // "user|password" and otherwise leaves requests as they are. Each call builds a new client, so
  // two calls in one test share only the servers.
  ClientPtr client(std::string auth = "Bearer tok") {
    auto kc = authentication::NewKeycloakClient(fake.URL(), auth, "qes-ident", "qes-ident");
    return NewClient(kc, fake.URL(), auth);
  }
  FakePlatform fake, other;
  Context ctx;
};

// Compares what the transport does with a header the request already has: its own "Authorization"
// survives, its own "User-Agent" does not.
TEST(Transport, UserAgentAndDefaultAuthorization) {
  FakePlatform fake;
  ASSERT_TRUE(fake.Start());
  fake.On("*", ".*", Answer::Status(204));
  EXPECT_EQ(platform::transport::ModuleUserAgent(), "tessellarium-wasm/1.13.0");
  platform::transport::TransportOptions opts;
  // The scope lists the fake's origin, where the default key is then expected to arrive.
  opts.scope = net::CredentialScope({fake.URL()});
  // The empty agent argument stands for the module's own agent, which the check on the first
  // recorded request confirms.
  net::Client c(platform::transport::NewTessellariumTransport("", "key-1", opts), {});
  net::Request r;
  r.url = fake.URL() + "/a";
  ASSERT_TRUE(c.Do(r));
  r.headers.Set("Authorization", "own");
  r.headers.Set("User-Agent", "theirs");
  ASSERT_TRUE(c.Do(r));
  auto reqs = fake.Requests();
  EXPECT_EQ(reqs[0].Header("User-Agent"), "tessellarium-wasm/1.13.0");
  EXPECT_EQ(reqs[0].Header("Authorization"), "key-1");
  EXPECT_FALSE(reqs[0].HasHeader("traceparent")) << "no trace in the context";
  EXPECT_EQ(reqs[1].Header("Authorization"), "own") << "a request's own value is kept";
  EXPECT_EQ(reqs[1].Header("User-Agent"), "tessellarium-wasm/1.13.0") << "the agent is always replaced";

  net::Client none(platform::transport::NewTessellariumTransport("agent/1", "", opts), {});
  // Clears the "Authorization" set above. A request's own value is kept, so without this the check
  // for a missing header would fail.
  r.headers = {};
  ASSERT_TRUE(none.Do(r));
  // An empty default authorization leaves the header out altogether instead of sending it with an
  // empty value.
  EXPECT_FALSE(fake.Requests().back().HasHeader("Authorization"));

  // This override belongs to no transport object and outlasts the test. The user test therefore
  // compares with CurrentUserAgent() instead of a literal, and passes in whichever order the tests
  // run.
  platform::transport::OverWriteUserAgent("tessellarium-cli/1.13.0");
  EXPECT_EQ(platform::transport::CurrentUserAgent(), "tessellarium-cli/1.13.0");
}

TEST(Transport, WorkflowSessionURLs) {
  EXPECT_TRUE(isWorkflowSessionBaseURL("https://h/api/session/abc"));
  EXPECT_TRUE(isWorkflowSessionBaseURL("https://h/session/abc/more"));
  // The trailing slash leaves an empty segment after "session", which does not count as a session
  // id.
  EXPECT_FALSE(isWorkflowSessionBaseURL("https://h/api/session/"));
  // Text that is no URL gives a plain false; the function has no error result.
  EXPECT_FALSE(isWorkflowSessionBaseURL("::not a url"));
  EXPECT_FALSE(isWorkflowSessionBaseURL("https://h/api"));
}

// Ids are caller text placed into paths and queries, so they must stay within one segment or one
// value, and an id that cannot do so must fail before a request is made.
TEST_F(DocClientTest, PathsAreEscapedAndEmptyIdsRefused) {
  // The pattern takes exactly one segment. An unescaped "a/b?c" would split the path and start a
  // query, and would miss this route.
  fake.On("GET", "/signature/([^/]+)/request", Answer::JSON(Json::array({{{"id", "sr-1"}}})));
  fake.On("GET", "/signature/request/([^/]+)", Answer::JSON({{"id", "sr-2"}, {"requester", {{"uid", "u"}}}}));
  auto list = client()->ListFileSignatureRequests(ctx, "a/b?c");
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->at(0).ID, "sr-1");
  auto one = client()->GetSignatureRequest(ctx, "x y");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Requester.UID, "u");
  auto reqs = fake.Requests();
  EXPECT_EQ(reqs[0].path, "/signature/a%2Fb%3Fc/request");
  EXPECT_EQ(reqs[1].path, "/signature/request/x%20y");

  // Empties the record so that the check below covers just the four refused calls.
  fake.ClearRequests();
  EXPECT_EQ(client()->ListFileSignatureRequests(ctx, "").error().text(), "empty file id");
  EXPECT_EQ(client()->GetSignatureRequest(ctx, "").error().text(), "empty signature request id");
  EXPECT_FALSE(client()->AcquireDocumentLock(ctx, "", "doc", false));
  // Percent-encoding leaves dots as they are, so ".." cannot be escaped into a harmless segment
  // and is refused instead.
  EXPECT_FALSE(client()->AcquireDocumentLock(ctx, "bucket", "..", false));
  EXPECT_TRUE(fake.Requests().empty());

  fake.On("GET", "/signature", Answer::JSON({{"signatures", Json::array({{{"id", "s1"}, {"file_id", "f1"}}})}}));
  auto sigs = client()->GetFilesSignatures(ctx, {"f1", "f&2"});
  ASSERT_TRUE(sigs) << sigs.error().text();
  EXPECT_EQ(sigs->Signatures.at(0).FileID, "f1");
  // The comma between ids stays plain while each id is escaped: "f&2" becomes "f%262", that is
  // "%26" followed by "2". A raw "&" would have ended the parameter after "f".
  EXPECT_EQ(fake.Requests().back().query, "file_ids=f1,f%262");
}

TEST_F(DocClientTest, UserStorageShortener) {
  auto u = client()->User(ctx);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->UID, "8c1f3a52-6c0e-4d5e-9a51-0e7b5d2a9f10");
  EXPECT_EQ(fake.Requests().back().Header("User-Agent"), platform::transport::CurrentUserAgent());

  // Answers with a JSON string built from the size of the body received, so "obj-1000" proves both
  // that all 1000 bytes arrived and that the reply is decoded from JSON, without its quotes.
  fake.On("POST", "/storage", [](const Recorded& r, const std::smatch&) {
    return Answer::JSON(Json("obj-" + std::to_string(r.body.size())));
  });
  std::string data(1000, 'd');
  bool done = false;
  // The reader fills the buffer and returns the number of bytes written; 0 ends the body. The flag
  // makes the second call return 0, or the upload would not end. No length is given here, so the
  // client must cope with a body of unknown size.
  auto id = client()->StoragePut(ctx, [&](std::span<char> buf) -> Result<std::size_t> {
    if (done) return 0;
    done = true;
    std::copy(data.begin(), data.end(), buf.begin());
    return data.size();
  });
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "obj-1000");
  EXPECT_EQ(fake.Requests().back().Header("Content-Type"), "application/octet-stream");

  fake.On("POST", "/shortener", Answer::Status(200));
  ASSERT_TRUE(client()->ShortenerPut(ctx, "abc", "https://x/y"));
  auto put = fake.Requests().back();
  // Compares the raw text, so the order of the keys and the absence of spaces are fixed too.
  EXPECT_EQ(put.body, R"({"identifier":"abc","fileURL":"https://x/y"})");
  EXPECT_EQ(put.Header("Authorization"), "Bearer tok");
  // Status 201 is a success in HTTP, yet the shortener call reports it as an error although it
  // accepted 200 just before.
  fake.On("POST", "/shortener", Answer::Status(201));
  EXPECT_EQ(client()->ShortenerPut(ctx, "abc", "u").error().text(), "unexpected status code 201");
}

// With "user|password" as the authorization value, short links and locks must go out with a token
// fetched from the identity provider, not with the value itself.
TEST_F(DocClientTest, PasswordGrantForShortLinksAndLocks) {
  fake.On("POST", "/shortener", Answer::Status(200));
  fake.On("POST", "/lock/([^/]+)/([^/]+)/write",
          Answer::JSON({{"access_token", "lock-tok"}, {"expires_at", 100}, {"issued_at", 50}}));
  // These are the credentials the fake identity provider accepts by default; it answers them with
  // "idp-password-token".
  auto c = client("alice|wonderland");
  ASSERT_TRUE(c->ShortenerPut(ctx, "id", "u"));
  EXPECT_EQ(fake.Requests("POST", "/shortener").back().Header("Authorization"), "Bearer idp-password-token");
  auto lock = c->AcquireDocumentLock(ctx, "b", "d", true);
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_EQ(lock->AccessToken, "lock-tok");
  EXPECT_EQ(lock->ExpiresAt, 100);
  auto lockReq = fake.Requests("POST", "/lock/b/d/write").back();
  // The flag is sent just when it is true: the later call with false has an empty query, not
  // "skipLock=false".
  EXPECT_EQ(lockReq.query, "skipLock=true");
  EXPECT_EQ(lockReq.Header("Authorization"), "Bearer idp-password-token");
  EXPECT_EQ(lockReq.Header("traceparent"), servicekit::tracing::GetTraceParent(ctx)) << "the lock keeps the caller's trace";

  // A refused grant: short links fail; the lock goes on without any "Authorization".
  auto bad = client("alice|nope");
  EXPECT_FALSE(bad->ShortenerPut(ctx, "id", "u"));
  ASSERT_TRUE(bad->AcquireDocumentLock(ctx, "b", "d", false));
  auto last = fake.Requests("POST", "/lock/b/d/write").back();
  EXPECT_FALSE(last.HasHeader("Authorization"));
  EXPECT_EQ(last.query, "");
  // The raw value never went anywhere.
  for (const auto& r : fake.Requests()) EXPECT_EQ(r.Header("Authorization").find('|'), std::string::npos);
}

// Follows a download through the "file" parameter, a redirect to another origin, the redirect
// limit and the error replies.
TEST_F(DocClientTest, FetchDocument) {
  Answer doc = Answer::Text("%PDF-1.7 bytes", 200, "application/pdf");
  // The prefix is matched in either letter case and cut off, and the rest is lower-cased:
  // "Tslm-Version" gives "version". "X-Other" lacks the prefix and must not appear in the
  // metadata.
  doc.headers = {{"Tslm-Version", "3"}, {"tslm-file-name", "a.pdf"}, {"X-Other", "no"}};
  other.On("GET", "/doc", doc);
  fake.On("GET", "/r1", Answer::Redirect(other.URL() + "/doc", 302));

  // The "file" parameter names the address; the key hash goes out as it is, redirects included.
  auto got = client()->FetchDocument(ctx, fake.URL() + "/viewer?file=" + net::QueryEscape(fake.URL() + "/r1"), "0xkeyhash");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->bytes, "%PDF-1.7 bytes");
  EXPECT_EQ(got->metadata, (std::map<std::string, std::string>{{"version", "3"}, {"file-name", "a.pdf"}}));
  // The viewer address is merely parsed for its parameter; no request is made to it.
  EXPECT_TRUE(fake.Requests("GET", "/viewer").empty());
  EXPECT_EQ(fake.Requests("GET", "/r1").at(0).Header("Authorization"), "0xkeyhash");
  EXPECT_EQ(other.Requests().at(0).Header("Authorization"), "0xkeyhash");

  // Three redirects are followed, a fourth is too many.
  fake.On("GET", "/hop/([0-9])", [&](const Recorded& r, const std::smatch& m) {
    int n = std::stoi(m[1]);
    (void)r;
    // Each answer counts down by one with a relative Location, which the client has to resolve
    // against the current address. From /hop/3 that makes redirects to 2, 1 and 0, so three
    // redirects and four requests; /hop/4 needs one redirect more.
    return n == 0 ? Answer::Text("end") : Answer::Redirect("/hop/" + std::to_string(n - 1), 307);
  });
  auto three = client()->FetchDocument(ctx, fake.URL() + "/hop/3", "k");
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_EQ(three->bytes, "end");
  auto four = client()->FetchDocument(ctx, fake.URL() + "/hop/4", "k");
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().text(), "too many attempts");

  fake.On("GET", "/gone", Answer::JSON({{"message", "no such file"}}, 404));
  auto gone = client()->FetchDocument(ctx, fake.URL() + "/gone", "k");
  ASSERT_FALSE(gone);
  // Stops the test when the error is of another type, since the next line dereferences this
  // pointer.
  ASSERT_NE(As<platform::errors::ApiError>(gone.error()), nullptr);
  EXPECT_EQ(As<platform::errors::ApiError>(gone.error())->Code, "not_found");
  // A store or proxy that answers a missing document with a text page is still a 404.
  fake.On("GET", "/gone", Answer::Text("404 page not found\n", 404, "text/plain"));
  gone = client()->FetchDocument(ctx, fake.URL() + "/gone", "k");
  ASSERT_FALSE(gone);
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(gone.error()), 404);
}

// Resolving a short link reads where it points without going there. The targets use the reserved
// "example" domain, which does not resolve, so following one would fail the test.
TEST_F(DocClientTest, ShortLinks) {
  fake.On("GET", "/s/302", Answer::Redirect("https://archive.example/view?file=https%3A%2F%2Fstore.example%2Fdoc", 302));
  fake.On("GET", "/s/200", Answer::Text("ok"));
  fake.On("GET", "/s/403", Answer::JSON({{"message", "no"}}, 403));
  fake.On("GET", "/s/404", Answer::JSON({{"message", "missing"}}, 404));
  auto c = client();
  EXPECT_EQ(*c->TryResolveShortenedURL(ctx, fake.URL() + "/s/302"),
            "https://archive.example/view?file=https%3A%2F%2Fstore.example%2Fdoc");
  // An answer that is no redirect resolves to the address that was asked for.
  EXPECT_EQ(*c->TryResolveShortenedURL(ctx, fake.URL() + "/s/200"), fake.URL() + "/s/200");
  // A 403 counts as an address that exists and comes back unchanged, while a 404 below is an
  // error.
  EXPECT_EQ(*c->TryResolveShortenedURL(ctx, fake.URL() + "/s/403"), fake.URL() + "/s/403");
  auto missing = c->TryResolveShortenedURL(ctx, fake.URL() + "/s/404");
  ASSERT_FALSE(missing);
  EXPECT_EQ(As<platform::errors::ApiError>(missing.error())->Code, "not_found");
  // The document variant goes one step further: it takes the "file" parameter from the redirect
  // target and decodes it. Without a redirect it returns its input, like the plain variant.
  EXPECT_EQ(*c->TryResolveShortenedDocumentURL(ctx, fake.URL() + "/s/302"), "https://store.example/doc");
  EXPECT_EQ(*c->TryResolveShortenedDocumentURL(ctx, fake.URL() + "/s/200"), fake.URL() + "/s/200");
  // A short link may redirect with a relative reference.
  fake.On("GET", "/s/rel", Answer::Redirect("/view?file=https%3A%2F%2Fstore.example%2Fdoc2", 302));
  fake.On("GET", "/s/relnofile", Answer::Redirect("/documents/abc", 302));
  auto rel = c->TryResolveShortenedDocumentURL(ctx, fake.URL() + "/s/rel");
  ASSERT_TRUE(rel) << rel.error().text();
  EXPECT_EQ(*rel, "https://store.example/doc2");
  auto relNoFile = c->TryResolveShortenedDocumentURL(ctx, fake.URL() + "/s/relnofile");
  ASSERT_TRUE(relNoFile) << relNoFile.error().text();
  // The redirect target has no "file" parameter, so the result falls back to the short link
  // itself, not to the target /documents/abc.
  EXPECT_EQ(*relNoFile, fake.URL() + "/s/relnofile");
}

// A link of a remote caller's reaches no inner address, neither directly nor through a redirect
// of the platform's; links on the platform's own origin are fetched as ever.
TEST_F(DocClientTest, CallerLinksOfRemotePeersConnectToPublicAddressesOnly) {
  other.On("GET", "/abcdefghijk", Answer::Redirect(other.URL() + "/doc", 302));
  other.On("GET", "/doc", Answer::Text("%PDF-inner"));
  // The same path as on the inner server but with another body, so the bytes returned tell which
  // server answered.
  fake.On("GET", "/doc", Answer::Text("%PDF-platform"));
  fake.On("GET", "/to-inner", Answer::Redirect(other.URL() + "/doc", 302));
  // The mark is put on a derived context; `ctx` stays unmarked.
  const Context remote = net::MarkRemotePeer(ctx);
  auto c = client();

  // An archive link (key in the fragment) and a short link to the loopback test server.
  auto doc = c->FetchDocument(remote, other.URL() + "/doc#secretkey", "k");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().text().find("refused to connect to 127.0.0.1 (loopback address)"), std::string::npos)
      << doc.error().text();
  // The fragment of an archive link holds a key, so the error text must name the address without
  // it.
  EXPECT_EQ(doc.error().text().find("secretkey"), std::string::npos);
  // The viewer address is on the platform's origin, but the origin that counts is that of the
  // address inside "file", which is the one connected to.
  auto viaFile = c->FetchDocument(remote, fake.URL() + "/viewer?file=" + net::QueryEscape(other.URL() + "/doc"), "k");
  EXPECT_FALSE(viaFile);
  auto shortLink = c->TryResolveShortenedURL(remote, other.URL() + "/abcdefghijk#k");
  EXPECT_FALSE(shortLink);
  auto shortDoc = c->TryResolveShortenedDocumentURL(remote, other.URL() + "/abcdefghijk#k");
  EXPECT_FALSE(shortDoc);
  // A platform redirect to an inner address is refused at that hop.
  auto hop = c->FetchDocument(remote, fake.URL() + "/to-inner", "k");
  EXPECT_FALSE(hop);
  // The first hop did reach the platform once, which shows that the refusal came at the redirect
  // and not before.
  EXPECT_EQ(fake.Requests("GET", "/to-inner").size(), 1u);
  // Covers all five attempts above: being refused means that no request arrived, not merely that
  // an error was returned.
  EXPECT_TRUE(other.Requests().empty());

  // The platform's own origin is fetched for a remote caller too.
  auto own = c->FetchDocument(remote, fake.URL() + "/doc#k", "k");
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(own->bytes, "%PDF-platform");
}

// The counterpart of the test above: the same kind of links to a loopback server work when the
// context has no remote mark.
TEST_F(DocClientTest, CallerLinksFromThisMachineConnectAnywhere) {
  other.On("GET", "/abcdefghijk", Answer::Redirect("https://archive.example/view?file=x", 302));
  other.On("GET", "/doc", Answer::Text("%PDF-inner"));
  auto c = client();
  auto doc = c->FetchDocument(ctx, other.URL() + "/doc#k", "k");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->bytes, "%PDF-inner");
  auto shortLink = c->TryResolveShortenedURL(ctx, other.URL() + "/abcdefghijk#k");
  ASSERT_TRUE(shortLink) << shortLink.error().text();
  EXPECT_EQ(*shortLink, "https://archive.example/view?file=x");
  // Taking the mark off has the same effect.
  auto unmarked = c->FetchDocument(net::WithoutRemotePeerMark(net::MarkRemotePeer(ctx)), other.URL() + "/doc", "k");
  EXPECT_TRUE(unmarked);
  // Two downloads and one short link make three requests. The short link's own target was not
  // fetched.
  EXPECT_EQ(other.Requests().size(), 3u);
}

// Registers no answers and relies on the state the default routes keep: what is stored can be
// fetched by its id, and what is shortened can be resolved by its identifier.
TEST_F(DocClientTest, FakeStorageAndShortLinksKeepState) {
  std::string data = "encrypted bytes";
  bool sent = false;
  auto id = client()->StoragePut(ctx, [&](std::span<char> buf) -> Result<std::size_t> {
    if (sent) return 0;
    sent = true;
    std::copy(data.begin(), data.end(), buf.begin());
    return data.size();
  }, static_cast<std::int64_t>(data.size()));
  ASSERT_TRUE(id) << id.error().text();
  // The id returned by the upload is all that is needed to build the download address.
  auto back = client()->FetchDocument(ctx, fake.URL() + "/storage/" + *id, "k");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->bytes, data);

  ASSERT_TRUE(client()->ShortenerPut(ctx, "AbCdEfGhIjK", "https://store.example/doc"));
  EXPECT_EQ(*client()->TryResolveShortenedURL(ctx, fake.URL() + "/shortener/AbCdEfGhIjK"), "https://store.example/doc");
  // An identifier that was not put before is an error, so the success above comes from the stored
  // entry.
  EXPECT_FALSE(client()->TryResolveShortenedURL(ctx, fake.URL() + "/shortener/unknown"));
}

TEST_F(DocClientTest, StatusMapping) {
  fake.On("GET", "/user", Answer::JSON({{"message", "invalid jurisdiction"}}, 400));
  auto e = client()->User(ctx);
  ASSERT_FALSE(e);
  // The message of a JSON error object can select a finer code than the status does. The last case
  // below sends the same words as plain text with the same status and gets just "unknown_error".
  EXPECT_EQ(As<platform::errors::ApiError>(e.error())->Code, "invalid_jurisdiction");
  // A body that is no JSON error object still gives an ApiError with the reply's status, the
  // code of that status and the body quoted in its message.
  struct Case {
    int status;
    std::string body;
    std::string code;
  };
  // "[1,2]" is valid JSON but no object, so it is handled like the text bodies. The reply to 404
  // keeps its final newline in the quoted message.
  for (const Case& c : std::vector<Case>{{500, "<html>oops</html>", "unknown_error"},
                                         {401, "Unauthorized", "unauthorized"},
                                         {404, "404 page not found\n", "not_found"},
                                         {409, "[1,2]", "conflict"},
                                         {400, "invalid jurisdiction", "unknown_error"}}) {
    fake.On("GET", "/user", Answer::Text(c.body, c.status, "text/html"));
    e = client()->User(ctx);
    ASSERT_FALSE(e);
    // The pointer refers into the error held by `e`, so it is good until `e` is assigned again in
    // the next round.
    const auto* api = As<platform::errors::ApiError>(e.error());
    ASSERT_NE(api, nullptr) << e.error().text();
    EXPECT_EQ(api->StatusCode, c.status);
    EXPECT_EQ(api->Code, c.code);
    EXPECT_EQ(api->Message, fmt::format("error response from the server status: {}, body: {}", c.status, c.body));
  }
  // A failed call of the document module maps by that status: a refused login is "unauthorized".
  fake.On("GET", "/user", Answer::Text("Unauthorized", 401, "text/plain"));
  e = client()->User(ctx);
  ASSERT_FALSE(e);
  // Mapping the error for the caller must keep the status, here 401, as well as the code checked
  // on the next line.
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(platform::errors::HandleAPIError(ctx, e.error())), 401);
  EXPECT_EQ(platform::errors::GetError(platform::errors::HandleAPIError(ctx, e.error()))->Code, "unauthorized");
}

// Tests the token exchange alone: which values trigger it, how the form is encoded, and which
// replies make it fail.
TEST(Keycloak, PasswordGrant) {
  FakePlatform idp;
  ASSERT_TRUE(idp.Start());
  idp.InstallDefaults();
  // The password contains the separator and characters that have a meaning in a form body, so
  // wrong splitting or missing escaping shows up in the body below.
  idp.Idp().password = "p|a&s=s w";
  auto ctx = *servicekit::tracing::UpdateTraceContext(Context::Background());

  // Other values leave the request alone and ask nothing.
  for (const char* value : {"Bearer tok", "api-key", ""}) {
    auto kc = authentication::NewKeycloakClient(idp.URL(), value, "cid", "realm");
    net::Request r;
    r.headers.Set("Authorization", "keep");
    auto out = kc->AddKeycloakHTTPHeader(ctx, r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->headers.Get("Authorization"), "keep");
  }
  // None of the three values contains "|", so no token may have been requested.
  EXPECT_TRUE(idp.Requests().empty());

  // The value is split at its first "|": the user is "alice" and the password "p|a&s=s w", with
  // its own "|" kept.
  auto kc = authentication::NewKeycloakClient(idp.URL(), "alice|p|a&s=s w", "cid", "my realm");
  auto out = kc->AddKeycloakHTTPHeader(ctx, net::Request{});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->headers.Get("Authorization"), "Bearer idp-password-token");
  auto req = idp.Requests().at(0);
  // The space in the realm becomes "%20" because it stands in a path; the space in the password
  // becomes "+" because it stands in a form body.
  EXPECT_EQ(req.path, "/realms/my%20realm/protocol/openid-connect/token");
  EXPECT_EQ(req.body, "client_id=cid&scope=openid&grant_type=password&username=alice&password=p%7Ca%26s%3Ds+w");
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The context does carry a trace, but the token request goes out without it and without the
  // module's agent.
  EXPECT_FALSE(req.HasHeader("traceparent"));
  EXPECT_FALSE(req.HasHeader("User-Agent"));

  // "|" alone: an empty user name and password.
  idp.ClearRequests();
  (void)authentication::NewKeycloakClient(idp.URL(), "|", "cid", "r")->AddKeycloakHTTPHeader(ctx, net::Request{});
  EXPECT_EQ(idp.Requests().at(0).body, "client_id=cid&scope=openid&grant_type=password&username=&password=");

  // Three replies that give no token must each be an error: a refusal, a body that is not JSON,
  // and valid JSON without "access_token".
  idp.On("POST", "/realms/r/protocol/openid-connect/token", Answer::JSON({{"error", "nope"}}, 401));
  EXPECT_FALSE(authentication::NewKeycloakClient(idp.URL(), "a|b", "cid", "r")->AddKeycloakHTTPHeader(ctx, net::Request{}));
  idp.On("POST", "/realms/r/protocol/openid-connect/token", Answer::Text("not json"));
  EXPECT_FALSE(authentication::NewKeycloakClient(idp.URL(), "a|b", "cid", "r")->AddKeycloakHTTPHeader(ctx, net::Request{}));
  idp.On("POST", "/realms/r/protocol/openid-connect/token", Answer::JSON({{"token_type", "Bearer"}}));
  EXPECT_FALSE(authentication::NewKeycloakClient(idp.URL(), "a|b", "cid", "r")->AddKeycloakHTTPHeader(ctx, net::Request{}));

  // A damaged answer never has a piece of the token quoted in the error.
  idp.On("POST", "/realms/r/protocol/openid-connect/token", Answer::Text(R"({"access_token": "eyJsecretpart)"));
  auto damaged = authentication::NewKeycloakClient(idp.URL(), "a|b", "cid", "r")->AddKeycloakHTTPHeader(ctx, net::Request{});
  ASSERT_FALSE(damaged);
  // Searches for just the first part of the token, so that an error quoting a shortened piece of
  // the reply is caught too.
  EXPECT_EQ(damaged.error().text().find("eyJsecret"), std::string::npos) << damaged.error().text();
}

}  // namespace
}  // namespace tess::pdf::api
