/*
 * Checks the HTTP client, the URL helpers and the credential scope. The URL and credential cases
 * call plain functions and compare strings. The client cases run against a FakePlatform server: a
 * test registers answers by method and path, sends a Request through Client::Do, then compares
 * both the result and the requests the server recorded. Answers have to be registered before the
 * request goes out, and several tests count recorded requests, so an extra request shows up as a
 * failure. Redirects between origins use a second server.
 */
#include <gtest/gtest.h>

#include <thread>

#include <zlib.h>

#include "net/client.hpp"
#include "net/credentials.hpp"
#include "net/url.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::net {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;

// Streams `payload` (which must outlive the reader) in the pieces the transport asks for.
BodyReader readerOf(const std::string& payload) {
  // The offset lives in the closure, so a reader walks the payload once and then returns 0. With
  // 1000 bytes and a 600-byte buffer the calls give 600, 400 and 0.
  return [&payload, off = std::size_t{0}](std::span<char> buf) mutable -> Result<std::size_t> {
    std::size_t n = std::min(buf.size(), payload.size() - off);
    std::copy_n(payload.data() + off, n, buf.data());
    off += n;
    return n;
  };
}

// `plain` compressed as one gzip member.
std::string gzipOf(const std::string& plain) {
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of the
  // zlib ones.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = uInt(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  // Output space of deflateBound's size lets a single call with Z_FINISH take all input and return
  // Z_STREAM_END; with too little room it would return Z_OK and want further calls.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Gives each test a server object of its own, already started. A failed ASSERT in SetUp makes
// gtest skip the test body, which can therefore use fake.URL() without a check.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Start()); }
  FakePlatform fake;
};

TEST(Url, EscapingAndQueries) {
  EXPECT_EQ(PathEscape("a b/c?d#e%f"), "a%20b%2Fc%3Fd%23e%25f");
  EXPECT_EQ(PathEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(QueryEscape("a b&c=d+é"), "a+b%26c%3Dd%2B%C3%A9");
  // Keys come out sorted whatever the order given, and an empty value keeps its '='.
  EXPECT_EQ(EncodeQuery({{"zeta", "1"}, {"alpha", "x y"}, {"mid", ""}}), "alpha=x+y&mid=&zeta=1");
  EXPECT_FALSE(PathSegment(""));
  EXPECT_EQ(PathSegment("", "file id").error().text(), "empty file id");
  // '..' alone is refused since escaping would not change it, while '../x' below passes: its slash
  // becomes %2F and the whole stays one segment.
  EXPECT_FALSE(PathSegment(".."));
  EXPECT_EQ(*PathSegment("../x"), "..%2Fx");
  auto q = ParseQueryFirst("b=2&a=x+y%21&b=3");
  EXPECT_EQ(q["a"], "x y!");
  EXPECT_EQ(q["b"], "2");
}

TEST(Url, OriginsAndRedaction) {
  EXPECT_EQ(Origin("HTTPS://Api.Example.COM/x"), "https://api.example.com:443");
  EXPECT_EQ(Origin("http://127.0.0.1:8081/a?b"), "http://127.0.0.1:8081");
  EXPECT_TRUE(SameOrigin("http://h:80/a", "http://h/b"));
  EXPECT_FALSE(SameOrigin("http://h:81/a", "http://h/b"));
  EXPECT_FALSE(SameOrigin("https://h/a", "http://h/a"));
  EXPECT_EQ(RedactURL("https://u:secret@h/a?x=1#key=abc"), "https://h/a?x=1#redacted");
  EXPECT_EQ(RedactURL("https://h/a"), "https://h/a");
  // '..' starts from the directory of the base path: /a/b gives /a/, one step up gives /, and c is
  // added. The base's query is dropped.
  EXPECT_EQ(*ResolveReference("http://h/a/b?x", "../c"), "http://h/c");
  EXPECT_EQ(*ResolveReference("http://h/a", "http://o:9/z"), "http://o:9/z");
}

TEST(Credentials, Scope) {
  CredentialScope scope({"http://127.0.0.1:8081", "", "not a url"});
  EXPECT_TRUE(scope.Allows("http://127.0.0.1:8081/user"));
  EXPECT_FALSE(scope.Allows("http://127.0.0.1:8082/user"));
  EXPECT_FALSE(scope.Allows("https://127.0.0.1:8081/user"));
  EXPECT_TRUE(scope.Allows("https://files.tessellarium.example/storage/abc"));
  EXPECT_TRUE(IsPlatformStorageURL("https://tessellarium.example/storage"));
  // A host that merely ends in the platform's name does not count; the match has to respect the
  // label boundary. The path counts too, as /other on a platform host is refused next.
  EXPECT_FALSE(IsPlatformStorageURL("https://evil-tessellarium.example/storage/abc"));
  EXPECT_FALSE(IsPlatformStorageURL("https://files.tessellarium.example/other"));
  EXPECT_FALSE(scope.Allows("https://files.tessellarium.example/other"));
  // The registration is not bound to a scope object: a scope built afterwards without entries
  // allows the origin, even for another path.
  RegisterPlatformURLs({"https://registered.example:4443/api"});
  EXPECT_TRUE(CredentialScope().Allows("https://registered.example:4443/x"));
}

TEST_F(HttpTest, SendsExactlyTheRequestHeadersAndBody) {
  fake.On("POST", "/echo", Answer::JSON({{"ok", true}}, 201));
  Client c;
  Request r;
  r.method = "POST";
  r.url = fake.URL() + "/echo?x=1";
  r.headers.Set("X-One", "1");
  r.body = "{\"a\":1}\n";
  auto resp = c.Do(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->StatusLine(), "201 Created");
  EXPECT_EQ(resp->body, "{\"ok\":true}");
  EXPECT_EQ(resp->headers.Get("content-type"), "application/json");
  auto reqs = fake.Requests("POST", "/echo");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].body, "{\"a\":1}\n");
  EXPECT_EQ(reqs[0].Header("X-One"), "1");
  // No defaults of libcurl's own: no Accept, Content-Type, Expect or User-Agent unless asked.
  EXPECT_FALSE(reqs[0].HasHeader("Accept"));
  EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));
  EXPECT_FALSE(reqs[0].HasHeader("Expect"));
  EXPECT_FALSE(reqs[0].HasHeader("User-Agent"));
}

TEST_F(HttpTest, KeepsTheEncodedPath) {
  fake.On("GET", "/file/(.*)", Answer::Status(204));
  Client c;
  Request r;
  // The escaped segment is a%2F..%2Fb%20c. Had the client decoded and normalised it, '..' would
  // have removed 'a', so the raw path recorded by the server proves it was left alone.
  r.url = fake.URL() + "/file/" + PathEscape("a/../b c");
  ASSERT_TRUE(c.Do(r));
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/file/a%2F..%2Fb%20c");
  EXPECT_EQ(reqs[0].decodedPath, "/file/a/../b c");
}

TEST_F(HttpTest, RedirectsDropCredentialsOnAnotherOrigin) {
  FakePlatform other;
  ASSERT_TRUE(other.Start());
  other.On("GET", "/target", Answer::Text("there"));
  fake.On("GET", "/same", Answer::Redirect("/final", 302));
  fake.On("GET", "/final", Answer::Text("here"));
  fake.On("GET", "/away", Answer::Redirect(other.URL() + "/target", 307));
  Client c;

  Request r;
  r.url = fake.URL() + "/same";
  r.headers.Set("Authorization", "Bearer t");
  auto resp = c.Do(r);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->body, "here");
  EXPECT_EQ(fake.Requests("GET", "/final").at(0).Header("Authorization"), "Bearer t");

  // r still holds the Authorization header from the first exchange, so five credential headers are
  // set when the redirect leaves the origin.
  r.url = fake.URL() + "/away";
  for (const char* h : {"Cookie", "Api-Key", "Tessellarium-Signer-Token", "Tessellarium-OTP-Reference"})
    r.headers.Set(h, "secret");
  resp = c.Do(r);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->body, "there");
  for (const char* h : {"Authorization", "Cookie", "Api-Key", "Tessellarium-Signer-Token", "Tessellarium-OTP-Reference"})
    EXPECT_FALSE(other.Requests().at(0).HasHeader(h)) << h;

  // The no-redirect variant hands the redirect back.
  resp = c.WithoutRedirects().Do(r);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 307);
  EXPECT_EQ(resp->headers.Get("Location"), other.URL() + "/target");
}

TEST_F(HttpTest, PostRedirectedBy303BecomesGet) {
  fake.On("POST", "/form", Answer::Redirect("/done", 303));
  fake.On("GET", "/done", Answer::Text("ok"));
  Request r;
  r.method = "POST";
  r.url = fake.URL() + "/form";
  r.headers.Set("Content-Type", "application/json");
  r.body = "{}";
  auto resp = Client().Do(r);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->body, "ok");
  auto done = fake.Requests("GET", "/done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].body.empty());
  EXPECT_FALSE(done[0].HasHeader("Content-Type"));
}

// A 303 also has to drop a body that came from a reader: the GET must not announce one through
// Transfer-Encoding, nor describe it with Content-Type.
TEST_F(HttpTest, StreamedPostRedirectedBy303BecomesABodilessGet) {
  fake.On("POST", "/upload", Answer::Redirect("/done", 303));
  fake.On("GET", "/done", Answer::Text("ok"));
  const std::string payload(1000, 'p');
  Request r;
  r.method = "POST";
  r.url = fake.URL() + "/upload";
  r.headers.Set("Content-Type", "application/octet-stream");
  r.bodyReader = readerOf(payload);
  auto resp = Client().Do(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->body, "ok");
  EXPECT_EQ(fake.Requests("POST", "/upload").at(0).body, payload);
  auto done = fake.Requests("GET", "/done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].body.empty());
  EXPECT_FALSE(done[0].HasHeader("Transfer-Encoding"));
  EXPECT_FALSE(done[0].HasHeader("Content-Type"));
}

TEST_F(HttpTest, RedirectLoopStops) {
  fake.On("GET", "/loop", Answer::Redirect("/loop", 302));
  Request r;
  r.url = fake.URL() + "/loop";
  auto resp = Client(DefaultTransport(), {.maxRedirects = 3}).Do(r);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().text().find("stopped after 3 redirects"), std::string::npos);
  // The first request plus three followed redirects make four; the redirect in the fourth answer
  // is the one refused.
  EXPECT_EQ(fake.Count("GET", "/loop"), 4u);
}

TEST_F(HttpTest, ClientTimeoutCoversTheExchange) {
  Answer slow = Answer::Text("late");
  // The server waits 1500 ms and the client gives up after 200 ms. The bound of 1200 ms below lies
  // under the delay, so it holds only if Do returned without waiting for the answer.
  slow.delay = std::chrono::milliseconds(1500);
  fake.On("GET", "/slow", slow);
  Request r;
  r.url = fake.URL() + "/slow#secret-key";
  auto t0 = std::chrono::steady_clock::now();
  auto resp = Client(DefaultTransport(), {.timeout = std::chrono::milliseconds(200)}).Do(r);
  ASSERT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
  EXPECT_TRUE(Is(resp.error(), ErrDeadlineExceeded));
  EXPECT_NE(resp.error().text().find("client time-out 200ms exceeded"), std::string::npos);
  EXPECT_EQ(resp.error().text().find("secret-key"), std::string::npos) << resp.error().text();
}

TEST_F(HttpTest, CancellationThroughContext) {
  Answer slow = Answer::Text("late");
  slow.delay = std::chrono::milliseconds(2000);
  fake.On("GET", "/slow", slow);
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Do blocks this thread, so the cancel has to come from another. The thread holds its own copy
  // of cancel and, being a jthread, is joined when the test ends. 100 ms falls well inside the
  // server's 2000 ms delay.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  Request r;
  r.url = fake.URL() + "/slow";
  r.ctx = ctx;
  auto resp = Client().Do(r);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), ErrCanceled)) << resp.error().text();
}

TEST_F(HttpTest, TruncatedBodyFails) {
  Answer a = Answer::Text(std::string(1000, 'x'));
  a.truncateAt = 10;
  fake.On("GET", "/cut", a);
  Request r;
  r.url = fake.URL() + "/cut";
  EXPECT_FALSE(Client().Do(r));
}

// A reused connection that ends without an answer after the request went out: libcurl sends
// the request again on a new connection, which only requests that may be repeated allow. The
// others fail with the transport error, and the server saw them once.
TEST(HttpReset, RequestsThatMustNotRepeatGoOutOnce) {
  FakePlatform fake;
  // KeepAlive is set before Start, so this test makes its own server; the fixture's is already
  // running when a test body begins.
  fake.KeepAlive(100);
  ASSERT_TRUE(fake.Start());
  fake.On("GET", "/warm", Answer::Text("ok"));
  fake.On("*", "/reset", Answer::Reset());
  struct Case {
    const char* method;
    bool ifMatch;
    std::size_t sent;  // as received by the server
  } cases[] = {
      {"POST", false, 1},
      {"PATCH", false, 1},
      {"PUT", false, 1},
      {"PUT", true, 2},   // a second one would be refused by its version check
      {"GET", false, 2},  // shows the connection was a reused one
  };
  // One client serves all cases so that the connection left by /warm can be reused for /reset. On
  // a fresh connection there would be no resend, and the cases that expect 2 would fail.
  Client client;
  for (const auto& c : cases) {
    Request warm;
    warm.url = fake.URL() + "/warm";
    ASSERT_TRUE(client.Do(warm));  // leaves an open connection behind
    // Without this the second PUT case would count the first one's request as well and see 3
    // instead of 2.
    fake.ClearRequests();
    Request r;
    r.method = c.method;
    r.url = fake.URL() + "/reset";
    if (std::string_view(c.method) != "GET") r.body = "{\"register\":1}";
    if (c.ifMatch) r.headers.Set("If-Match", "\"v1\"");
    auto got = client.Do(r);
    EXPECT_FALSE(got) << c.method;
    EXPECT_EQ(fake.Count(c.method, "/reset"), c.sent) << c.method << (c.ifMatch ? " with If-Match" : "");
  }
}

TEST_F(HttpTest, StreamsBothWays) {
  // The handler returns the body reversed, so the 'z' placed last in the payload must arrive
  // first.
  fake.On("POST", "/up", [](const fakeplatform::Recorded& req, const std::smatch&) {
    return Answer::Text(std::string(req.body.rbegin(), req.body.rend()));
  });
  std::string payload(200000, 'a');
  payload.back() = 'z';
  Request r;
  r.method = "POST";
  r.url = fake.URL() + "/up";
  r.headers.Set("Content-Type", "application/octet-stream");
  r.bodyReader = readerOf(payload);
  std::string got;
  int statusSeen = 0;
  // Receives the response head and returns the sink for the body. Both lambdas capture locals by
  // reference, which works because Do returns before those go out of scope.
  r.stream = [&](const Response& head) -> BodySink {
    statusSeen = head.status;
    return [&](std::string_view chunk) -> Result<void> {
      got += chunk;
      return {};
    };
  };
  auto resp = Client().Do(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(statusSeen, 200);
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_EQ(got.front(), 'z');
  EXPECT_TRUE(fake.Requests().at(0).body == payload);
}

TEST_F(HttpTest, HeaderTransportAndConcurrentUse) {
  fake.On("GET", "/h", Answer::Status(204));
  // The editor sees the request before it is sent: it may change it, or fail and so stop it, as
  // the /refused request below shows.
  auto t = NewHeaderTransport([](Request& r) -> Result<void> {
    if (r.url.ends_with("/refused")) return fail("refused by the editor");
    r.headers.Set("X-Added", "yes");
    return {};
  });
  const Client c(t, {.timeout = std::chrono::seconds(5)});
  std::vector<std::jthread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        Request r;
        r.url = fake.URL() + "/h";
        EXPECT_TRUE(c.Do(r));
      }
    });
  }
  // Destroying a jthread joins it, so clear() waits for all workers. Without it the list could be
  // read while requests are still being made.
  workers.clear();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 80u);
  for (const auto& r : reqs) EXPECT_EQ(r.Header("X-Added"), "yes");
  Request bad;
  bad.url = fake.URL() + "/refused";
  auto resp = c.Do(bad);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "refused by the editor");
  EXPECT_EQ(fake.Requests().size(), 80u);
}

TEST_F(HttpTest, HeaderValuesWithLineBreaksOrNulAreRefusedBeforeSending) {
  fake.On("GET", "/h", Answer::Status(204));
  // The NUL case passes its length of 5, since a string built from the literal alone would end at
  // the NUL, leaving a plain 'abc'.
  const std::string values[] = {"abc\r\nX-Injected: yes", "abc\nX-Injected: yes", "abc\r", std::string("abc\0d", 5),
                                "\r\n"};
  for (const auto& v : values) {
    // Set by the caller, or added by a transport on the way.
    Request direct;
    direct.url = fake.URL() + "/h";
    direct.headers.Set("Authorization", v);
    // The second way in: here the transport adds the value after the caller has handed over the
    // request, so checking the caller's headers alone would miss it.
    const Client added(NewHeaderTransport([&v](Request& r) -> Result<void> {
                         r.headers.Set("Api-Key", v);
                         return {};
                       }),
                       {});
    Request plain;
    plain.url = fake.URL() + "/h";
    for (auto resp : {Client().Do(direct), added.Do(plain)}) {
      ASSERT_FALSE(resp) << ::testing::PrintToString(v);
      EXPECT_NE(resp.error().text().find("carriage return, line feed or NUL"), std::string::npos) << resp.error().text();
      EXPECT_EQ(resp.error().text().find("abc"), std::string::npos) << "the value stays out of the error";
    }
  }
  Request bad;
  bad.url = fake.URL() + "/h";
  bad.headers.Set("X-A\r\nB", "1");
  EXPECT_FALSE(Client().Do(bad));
  EXPECT_TRUE(fake.Requests().empty());

  // Tabs and other bytes stay allowed.
  Request ok;
  ok.url = fake.URL() + "/h";
  ok.headers.Set("X-Fine", "a\tb \xc3\xa9");
  ASSERT_TRUE(Client().Do(ok));
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(HttpTest, DecodedBodySizeIsCapped) {
  // 8 MiB of zeros is about 8 KiB of gzip.
  const std::string plain(8u << 20, '\0');
  Answer bomb = Answer::Text(gzipOf(plain), 200, "application/json");
  bomb.headers.emplace_back("Content-Encoding", "gzip");
  fake.On("GET", "/bomb", bomb);
  Request r;
  r.url = fake.URL() + "/bomb";

  // The cap is 1048576 and the compressed answer is far smaller, so the failure can come only from
  // counting decoded bytes.
  auto resp = Client(DefaultTransport(), {.maxBodyBytes = 1u << 20}).Do(r);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().text().find("the body exceeds 1048576 bytes"), std::string::npos) << resp.error().text();

  // The request's own cap wins over the client's.
  Request small = r;
  small.maxBodyBytes = 4096;
  // 16 MiB would let the 8 MiB body pass, so the error must stem from the request's 4096.
  resp = Client(DefaultTransport(), {.maxBodyBytes = 16u << 20}).Do(small);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().text().find("the body exceeds 4096 bytes"), std::string::npos) << resp.error().text();

  // Below the cap the answer is decoded whole; an uncompressed body is held to the same cap.
  resp = Client(DefaultTransport(), {.maxBodyBytes = 8u << 20}).Do(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->body.size(), plain.size());
  fake.On("GET", "/plain", Answer::Text(std::string(5000, 'x')));
  r.url = fake.URL() + "/plain";
  EXPECT_FALSE(Client(DefaultTransport(), {.maxBodyBytes = 4999}).Do(r));
  EXPECT_TRUE(Client(DefaultTransport(), {.maxBodyBytes = 5000}).Do(r));
}

TEST_F(HttpTest, BodyDoesNotFollowA307Or308ToAnotherOrigin) {
  FakePlatform other;
  ASSERT_TRUE(other.Start());
  other.On("*", "/steal", Answer::Text("got it"));
  fake.On("POST", "/token307", Answer::Redirect(other.URL() + "/steal?x=1#frag-key", 307));
  fake.On("POST", "/token308", Answer::Redirect(other.URL() + "/steal", 308));
  fake.On("POST", "/local", Answer::Redirect("/here", 307));
  fake.On("POST", "/here", [](const fakeplatform::Recorded& req, const std::smatch&) { return Answer::Text(req.body); });
  const std::string form = "client_secret=s3cret&subject_token=tok";

  for (const auto& [path, status] : {std::pair{"/token307", "307 Temporary Redirect"}, {"/token308", "308 Permanent Redirect"}}) {
    for (bool streamed : {false, true}) {
      Request r;
      r.method = "POST";
      r.url = fake.URL() + path;
      // A new reader for each round, because a used one is at its end.
      if (streamed) r.bodyReader = readerOf(form);
      else r.body = form;
      auto resp = Client().Do(r);
      ASSERT_FALSE(resp) << path;
      const std::string text = resp.error().text();
      EXPECT_NE(text.find(status), std::string::npos) << text;
      EXPECT_NE(text.find(other.URL() + "/steal"), std::string::npos) << text;
      EXPECT_EQ(text.find("frag-key"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(other.Requests().empty());

  // Within the origin the body is sent again.
  Request r;
  r.method = "POST";
  r.url = fake.URL() + "/local";
  r.body = form;
  auto resp = Client().Do(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->body, form);
}

TEST_F(HttpTest, ConnectionRefused) {
  FakePlatform closed;
  ASSERT_TRUE(closed.Start());
  // The URL is taken while the server runs, then the server stops, which yields a port without a
  // listener and without assuming a fixed number.
  std::string url = closed.URL() + "/x";
  closed.Stop();
  Request r;
  r.url = url;
  auto resp = Client().Do(r);
  ASSERT_FALSE(resp);
  // No method was set, so the default applies, written 'Get' in front of the quoted URL.
  EXPECT_NE(resp.error().text().find("Get \"" + url + "\""), std::string::npos) << resp.error().text();
}

}  // namespace
}  // namespace tess::net
