// The loopback rule with injected peer addresses, the router's precedence and framework answers,
// the recovery middleware, the query readers and the error answers, on an in-process server.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/server/access.hpp"
#include "cli/server/server.hpp"
#include "net/destination.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::server {
namespace {

using ::testing::HasSubstr;

// Checks the server at two levels: table tests call MayUseStartupCredentials and RequestContext
// directly with made-up peers and headers, and the InProcess tests send real HTTP requests to a
// listener on a loopback port. For the latter, the fixture registers small routes that expose one
// behaviour each, starts the listener on its own thread and waits for its port before the test
// body runs. The listener thread and the test thread share the port and the outcome of the waiting
// handler through atomics.
TEST(Access, StartupCredentialsOnlyForLocalRequests) {
  struct Case {
    std::string peer, host, origin;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:8082", "", true},
      {"127.0.0.1", "localhost", "", true},
      {"::1", "[::1]:8082", "", true},
      {"::ffff:127.0.0.1", "LOCALHOST:1", "http://localhost:8082", true},
      {"127.0.0.1", "localhost:8082", "http://127.0.0.1:9000", true},
      // another machine, even naming the loopback host
      {"192.168.1.20", "localhost:8082", "", false},
      {"::ffff:10.0.0.7", "127.0.0.1", "", false},
      {"fe80::1", "[::1]", "", false},
      // DNS rebinding and cross-site pages
      {"127.0.0.1", "evil.example:8082", "", false},
      {"127.0.0.1", "localhost.evil.example", "", false},
      {"127.0.0.1", "localhost:8082", "http://evil.example", false},
      {"127.0.0.1", "localhost:8082", "null", false},
      {"127.0.0.1", "localhost:8082", "http://localhost@evil.example", false},
      {"127.0.0.1", "", "", false},
      {"127.0.0.1", "[::1]x", "", false},
  };
  // An empty Origin passes but the literal "null" does not, and an empty Host fails even from
  // loopback. The fourth row shows that an IPv4-mapped loopback peer counts as local and that the
  // host name is compared without regard to case.
  for (const auto& c : cases) {
    EXPECT_EQ(MayUseStartupCredentials({c.peer, c.host, c.origin}), c.allowed) << c.peer << " " << c.host << " " << c.origin;
  }
}

// An app of test routes on the real router and middleware, served on a free loopback port.
class InProcess : public ::testing::Test {
 protected:
  // Registers the routes first and starts the listener last, since the server thread reads `app`
  // from then on. No guard is set on this router, so the tests need no "Authorization" header.
  void SetUp() override {
    app.middleware = {TracingMiddleware(), HandleError(0)};
    app.router.Add("GET", "/boom", [](Exchange&) -> Result<void> { throw std::runtime_error("kaput"); });
    // This path also fits "/items/:id" below, so the answer "list" instead of "item list" shows
    // that the literal route wins.
    app.router.Add("GET", "/items/list", [](Exchange& ex) { return ex.Text(200, "list"), Result<void>(); });
    app.router.Add("GET", "/items/:id", [](Exchange& ex) { return ex.Text(200, "item " + ex.Param("id")), Result<void>(); });
    // Runs both query readers and prints what they read as "position|twin options". A position
    // error is answered as plain text and a twin error as a JSON string, which is why only the
    // latter has quotes and a newline in the expected bodies.
    app.router.Add("GET", "/pos", [](Exchange& ex) -> Result<void> {
      auto p = parseSignaturePositionParams(ex);
      if (!p) return ex.Text(400, p.error().text()), Result<void>();
      cli::pdf::PrepareParams pp;
      pp.DigitalArchive = ex.Query("twin") == "true";
      // Called with the flag on or off; the rows without "twin" expect success although they send
      // no "qr-" parameters.
      if (auto r = setDigitalTwinOptions(ex, pp); !r) return ex.JSONString(400, r.error().text()), Result<void>();
      ex.Text(200, p->String() + "|" + (pp.DigitalArchive ? json::Marshal(json::ToJson(pp.DigitalTwinOptions)) : ""));
      return {};
    });
    app.router.Add("GET", "/err", [](Exchange& ex) -> Result<void> {
      Context ctx = ex.Ctx();
      Err coded = platform::errors::NewError(ctx, "forbidden", "no");
      if (ex.Query("kind") == "coded") errorResponse(ex, statusForErrorCode(coded, {"forbidden"}), coded);
      if (ex.Query("kind") == "wrapped") {
        // Puts the coded error inside another one, to show that statusForErrorCode does not look
        // through the wrapping.
        Err w = errorf("outer: {}", coded);
        errorResponse(ex, statusForErrorCode(w, {"forbidden"}), w);
      }
      if (ex.Query("kind") == "plain") errorResponse(ex, 400, Err::text("plain"));
      return {};
    });
    app.router.Add("GET", "/peer", [](Exchange& ex) {
      return ex.Text(200, net::FromRemotePeer(ex.Ctx()) ? "remote" : "local"), Result<void>();
    });
    // The body is handed over as a stream without a stated length, which is what makes the answer
    // chunked.
    app.router.Add("GET", "/stream", [](Exchange& ex) {
      auto body = std::make_shared<std::istringstream>(streamed());
      return ex.Stream(200, "application/zip", body), Result<void>();
    });
    app.router.Add("GET", "/wait", [this](Exchange& ex) {
      // SleepFor yields a value after the full time and a failure when the context is cancelled.
      // Twenty seconds is far beyond what the hang-up test waits, so an early end can only come
      // from cancellation.
      auto r = ex.Ctx().SleepFor(std::chrono::seconds(20));
      waitEnded.store(r ? 1 : 2);
      return ex.Text(200, "waited"), Result<void>();
    });
    app.router.CatchAll([](Exchange&) -> Result<void> { return fail(NewHTTPError(404, "Not Found")); });
    // ListenAndServe blocks for as long as the listener works, so it needs its own thread. Port
    // "0" lets the system pick a free one, and the callback publishes the number.
    thread = std::thread([this] {
      (void)ListenAndServe(app, "127.0.0.1", "0", ListenOptions{}, [this](int p) {
        port.store(p);
      });
    });
    // Waits at most 200 x 10 ms = 2 s for the port; if it is still 0, the assertion below fails
    // and the test body does not run.
    for (int i = 0; i < 200 && port.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(port.load(), 0);
  }
  void TearDown() override {
    // The listener has no stop from inside the program; the test process ends it.
    thread.detach();
  }
  // Uses a new client, and so a new connection, per call. The result converts to false when no
  // answer came, so it is checked before it is dereferenced where a failure is plausible.
  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", port.load());
    return c.Get(path.c_str());
  }
  // Builds "0,1,2,..." up to at least 300000 bytes. The text is the same on each call, so the
  // handler and the test can compare copies, and it does not repeat in blocks, so a lost or
  // swapped chunk shows.
  static std::string streamed() {
    std::string s;
    for (int i = 0; s.size() < 300000; ++i) s += std::to_string(i) + ",";
    return s;
  }
  std::atomic<int> waitEnded{0};  // 1: slept to the end, 2: cancelled
  App app;
  std::thread thread;
  // 0 until the listener is bound; written on the server thread and polled by SetUp.
  std::atomic<int> port{0};
};

TEST_F(InProcess, RecoveryAnswers500AndServesTheNextRequest) {
  auto r = get("/boom");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The message is sent as a JSON string, hence the inner quotes and the final newline.
  EXPECT_EQ(r->body, "\"An unexpected error occurred: kaput\"\n");
  // The trace header has to be present on the answer to a thrown exception as well, not just on
  // ordinary answers.
  EXPECT_TRUE(r->has_header("traceparent"));
  auto next = get("/items/list");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "list");
  auto item = get("/items/abc");
  EXPECT_EQ(item->body, "item abc");
}

TEST_F(InProcess, Readers) {
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"", 200, "|"},
      {"page=2&px=10.5&py=20&height=30", 200, "{\"pageNo\":2,\"llx\":10.5,\"lly\":20,\"height\":30}|"},
      {"position-x=1&px=9&positioning=bogus", 200, "{\"llx\":1}|"},
      {"placeholder-id=sig1&positioning=relative", 200, "{\"positioning\":\"placeholder\",\"placeholder\":\"sig1\"}|"},
      {"page=+3", 200, "{\"pageNo\":3}|"},
      {"page=x", 400, "parsing \"x\": invalid syntax"},
      {"height=1e", 400, "parsing \"1e\": invalid syntax"},
      {"px=nan", 400, "parsing \"nan\": not a finite number"},
      {"height=-inf", 400, "parsing \"-inf\": not a finite number"},
      {"twin=true&qr-llx=1&qr-lly=2&qr-height=3&qr-page=4", 200, ""},
      {"twin=true&qr-llx=1&qr-lly=2&qr-height=3", 400,
       "\"missing or incorrect required parameter for manual Digital Twin placement: qr-page\"\n"},
      {"twin=true&qr-llx=1&qr-lly=nan&qr-height=3&qr-page=1", 400,
       "\"missing or incorrect required parameter for manual Digital Twin placement: qr-lly\"\n"},
      {"twin=true&qr-llx=1&qr-lly=2&qr-height=3&qr-page=-1", 400,
       "\"missing or incorrect required parameter for manual Digital Twin placement: qr-page\"\n"},
  };
  // With "position-x=1&px=9" the result has llx 1: the long name wins over the short one, and the
  // unknown positioning value is dropped. "nan" and "-inf" parse as numbers but are refused. For
  // the twin parameters, a missing, non-finite or negative value gives one and the same message,
  // naming the parameter.
  for (const auto& c : cases) {
    auto r = get("/pos?" + c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.query << " " << r->body;
    // An empty expected body means that only the status is compared; the one such row has its body
    // checked by the request after the loop.
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body) << c.query;
    }
  }
  auto twin = get("/pos?twin=true&qr-llx=1&qr-lly=2&qr-height=3&qr-page=4");
  EXPECT_THAT(twin->body, HasSubstr("\"llx\":1,\"lly\":2,\"page\":4"));
}

TEST_F(InProcess, ErrorRecords) {
  auto coded = get("/err?kind=coded");
  EXPECT_EQ(coded->status, 403);
  auto cj = json::ParseText(coded->body);
  EXPECT_EQ((*cj)["error_code"], "forbidden");
  // The code is read from the error itself only.
  auto wrapped = get("/err?kind=wrapped&pretty");
  // The wrapped error loses both its status and its code: 500 instead of 403, and "unknown_error"
  // instead of "forbidden". The "pretty" parameter accounts for the two-space indent in the next
  // check.
  EXPECT_EQ(wrapped->status, 500);
  EXPECT_THAT(wrapped->body, HasSubstr("{\n  \"error_code\": \"unknown_error\""));
  auto plain = get("/err?kind=plain");
  auto pj = json::ParseText(plain->body);
  // For an error without a code the caller gets a general message and an empty cause; the text
  // "plain" appears in neither field.
  EXPECT_EQ((*pj)["message"], "Something went wrong");
  EXPECT_EQ((*pj)["cause"], json::Json::object());
  // A trace ID is 16 bytes, written as 32 hex digits.
  EXPECT_EQ((*pj)["trace"]["TraceID"].get<std::string>().size(), 32u);
}

// Uses a raw socket because the HTTP client would wait for the answer, while this test must close
// the connection in the middle of the request.
TEST_F(InProcess, ARequestWhoseClientHangsUpIsCancelled) {
  // A client that sends its request and closes the connection before the answer.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port.load()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The empty line completes the request, so the handler starts; without it the server would still
  // be reading the head when the socket closes.
  const std::string request = "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Gives the handler time to enter its sleep before the connection goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waitEnded.load(), 0) << "the handler is still waiting";
  const auto closed = std::chrono::steady_clock::now();
  ::close(fd);
  // Polls for up to 300 x 10 ms = 3 s, well short of the handler's 20 s sleep.
  for (int i = 0; i < 300 && waitEnded.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(waitEnded.load(), 2) << "the handler's context was not cancelled";
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(3));

}

TEST(RequestContext, MarksRequestsFromOtherMachines) {
  struct Case {
    std::string peer;
    bool remote;
  } cases[] = {
      {"127.0.0.1", false}, {"127.9.8.7", false}, {"::1", false},  {"::ffff:127.0.0.1", false},
      {"10.0.0.5", true},   {"192.168.1.20", true}, {"fe80::1", true}, {"::ffff:10.0.0.7", true},
      {"203.0.113.9", true}, {"2001:db8::1", true},  {"", true},
  };
  for (const auto& c : cases) {
    Request req;
    req.remoteAddr = c.peer;
    // A local Host is needed here: without one even a loopback peer is marked remote, which would
    // hide the effect of the address.
    req.headers = {{"Host", "127.0.0.1:8082"}};
    EXPECT_EQ(net::FromRemotePeer(RequestContext(req)), c.remote) << c.peer;
  }
}

// A page in a browser on this machine whose host name points at 127.0.0.1 comes from a loopback
// peer, with its own Host and Origin: the links it hands over are fetched from public addresses
// only, whatever "Authorization" it sends.
TEST(RequestContext, MarksLoopbackRequestsThatAreNotProvenLocal) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool remote;
  } cases[] = {
      {{{"Host", "localhost:8082"}}, false},
      {{{"Host", "[::1]:8082"}, {"Origin", "http://localhost:8082"}}, false},
      {{{"Host", "rebound.example:8082"}}, true},
      {{{"Host", "rebound.example:8082"}, {"Authorization", "Bearer theirs"}}, true},
      {{{"Host", "localhost:8082"}, {"Origin", "http://rebound.example"}}, true},
      {{}, true},
  };
  // The peer stays at loopback, so the headers alone decide. The row with "Authorization" stays
  // remote: own credentials satisfy the server's credential guard but do not lift this mark.
  for (const auto& c : cases) {
    Request req;
    req.remoteAddr = "127.0.0.1";
    req.headers = c.headers;
    EXPECT_EQ(net::FromRemotePeer(RequestContext(req)), c.remote) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST_F(InProcess, PeerMarkAndStreamedAnswers) {
  // Served over the real listener from loopback: not marked, also past the trace middleware.
  httplib::Client c("127.0.0.1", port.load());
  auto peer = c.Get("/peer");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->body, "local");
  auto streamedAnswer = c.Get("/stream");
  ASSERT_TRUE(streamedAnswer);
  EXPECT_EQ(streamedAnswer->status, 200);
  EXPECT_EQ(streamedAnswer->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(streamedAnswer->get_header_value("Transfer-Encoding"), "chunked");
  // Compared as a boolean so that a mismatch does not print two 300 kB strings.
  EXPECT_TRUE(streamedAnswer->body == streamed());
  // The connection is still good for the next request.
  auto again = c.Get("/items/list");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "list");
}

}  // namespace
}  // namespace tess::cli::server
