// The transport against clients that send exactly the bytes of a table: strict parsing, the body
// cap for every transfer coding, the deadlines, the bounded worker queue, the connection cap, a
// half-closed client and the answers for paths that do not exist.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/server/raw_client_test.hpp"
#include "cli/server/server.hpp"
#include "tests/resident.hpp"

namespace tess::cli::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A server of a few test routes with small limits, on a free loopback port.
class HTTPTransport : public ::testing::Test {
 protected:
  void start(ListenOptions opts) {
    app.middleware = {TracingMiddleware(), HandleError(0)};
    app.router.Add("GET", "/ping", [](Exchange& ex) { return ex.Text(200, "pong"), Result<void>(); });
    app.router.Add("POST", "/size", [](Exchange& ex) {
      return ex.Text(200, std::to_string(ex.Body().size())), Result<void>();
    });
    app.router.Add("GET", "/sleep", [this](Exchange& ex) {
      ++sleeping;
      auto r = ex.Ctx().SleepFor(std::chrono::milliseconds(std::stoi(ex.Query("ms"))));
      --sleeping;
      return ex.Text(200, r ? "slept" : "cancelled"), Result<void>();
    });
    app.router.CatchAll([](Exchange& ex) -> Result<void> {
      if (ex.Path() == "/doc") return ex.Text(200, "doc"), Result<void>();
      return fail(NewHTTPError(404, StatusText(404)));
    }, [](std::string_view path) { return path == "/doc"; });
    thread = std::thread([this, opts] {
      (void)ListenAndServe(app, "127.0.0.1", "0", opts, [this](int p) { port.store(p); });
    });
    for (int i = 0; i < 300 && port.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(port.load(), 0);
  }
  void TearDown() override {
    if (thread.joinable()) thread.detach();
  }
  std::string ask(const std::string& request, std::chrono::milliseconds limit = 5s) {
    return testing::exchangeRaw(port.load(), request, limit);
  }
  static ListenOptions small() {
    ListenOptions o;
    o.maxBodyBytes = 1 << 20;
    o.headTimeout = 1s;
    o.idleTimeout = 1s;
    o.bodyTimeoutFloor = 1s;
    o.drainTimeout = 1s;
    return o;
  }

  App app;
  std::thread thread;
  std::atomic<int> port{0};
  std::atomic<int> sleeping{0};
};

const std::string kHost = "Host: 127.0.0.1\r\n";

TEST_F(HTTPTransport, StrictParsingRefusesAmbiguousHeads) {
  start(small());
  struct Case {
    std::string name, head;
    int status;
  } cases[] = {
      {"well formed", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n\r\nab", 200},
      {"two Host", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"two equal lengths", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab", 400},
      {"a list of lengths", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 2, 2\r\n\r\nab", 400},
      {"conflicting lengths", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"length and chunked", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked and length", "POST /size HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 400},
      {"negative length", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n", 400},
      {"text length", "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: two\r\n\r\n", 400},
      {"line without colon", "GET /ping HTTP/1.1\r\n" + kHost + "X-Broken header\r\n\r\n", 400},
      {"unknown coding", "POST /size HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"coding before chunked", "POST /size HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"head over 64 KiB", "GET /ping HTTP/1.1\r\n" + kHost + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"not HTTP/1.x", "GET /ping HTTP/2.0\r\n" + kHost + "\r\n", 400},
      {"endless chunk header", "POST /size HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n1;x=" + std::string(200000, 'e'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = std::chrono::steady_clock::now();
    std::string answer = ask(c.head);
    EXPECT_EQ(testing::statusOf(answer), c.status) << answer;
    if (c.status == 200) continue;
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
    EXPECT_THAT(testing::bodyOf(answer), StartsWith("{\"message\":\""));
    EXPECT_THAT(answer, HasSubstr("traceparent: 00-"));
    // Answered and closed at once, not at a deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 900ms);
  }
}

TEST_F(HTTPTransport, BodyCapHoldsForEveryCoding) {
  start(small());
  const std::string mib(1 << 20, 'x');
  // Within the cap: both codings arrive whole; "Expect: 100-continue" gets its interim answer.
  std::string chunked = "POST /size HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) chunked += fmt::format("{:x}\r\n{}\r\n", 1000, std::string(1000, 'y'));
  chunked += "0\r\n\r\n";
  std::string answer = ask(chunked);
  EXPECT_EQ(testing::statusOf(answer), 200);
  EXPECT_EQ(testing::bodyOf(answer), "4000");
  int fd = testing::connectLoopback(port.load());
  std::string head = "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::string interim = testing::readAll(fd, 500ms);
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, "abc", 3, 0), 3);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(testing::bodyOf(testing::readAll(fd)), "3");
  ::close(fd);

  // A declared length over the cap: 413 at once, without "100 Continue", though no byte of the
  // body was sent.
  const auto sent = std::chrono::steady_clock::now();
  answer = ask("POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 1048577\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 413 "));
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  EXPECT_EQ(testing::bodyOf(answer), "{\"message\":\"Request Entity Too Large\"}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 900ms);
  // One past the cap in chunks: 413, and what follows is dropped, not read into memory.
  std::string over = "POST /size HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n";
  over += fmt::format("{:x}\r\n{}\r\n", mib.size(), mib);
  over += "1\r\nz\r\n";
  over += fmt::format("{:x}\r\n{}\r\n", mib.size(), mib);
  answer = ask(over);
  EXPECT_EQ(testing::statusOf(answer), 413) << answer.substr(0, 200);
  // The cap is the body's, whole: a length of exactly the cap passes.
  answer = ask("POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 1048576\r\n\r\n" + mib);
  EXPECT_EQ(testing::bodyOf(answer), "1048576");
}

TEST_F(HTTPTransport, DeadlinesCloseSlowAndIdleConnections) {
  start(small());
  // A head sent one byte at a time, faster than any per-read time-out: closed at its deadline.
  int slow = testing::connectLoopback(port.load());
  const auto opened = std::chrono::steady_clock::now();
  const std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'a');
  bool closed = false;
  for (char c : head) {
    if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{.fd = slow, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 100) > 0) {
      char b;
      if (::recv(slow, &b, 1, 0) <= 0) {
        closed = true;
        break;
      }
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 2500ms);
  ::close(slow);

  // A kept-alive connection: its next request may wait the idle time-out, then it closes.
  int fd = testing::connectLoopback(port.load());
  std::string req = "GET /ping HTTP/1.1\r\n" + kHost + "\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  const auto asked = std::chrono::steady_clock::now();
  std::string got = testing::readAll(fd, 5s);
  EXPECT_EQ(testing::statusOf(got), 200);
  EXPECT_GT(std::chrono::steady_clock::now() - asked, 800ms) << "closed before the idle time-out";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "left open past the idle time-out";
  ::close(fd);

  // A body that trickles: closed at the body's deadline (floor 1 s, small declared size).
  fd = testing::connectLoopback(port.load());
  req = "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 100\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  const auto bodyStart = std::chrono::steady_clock::now();
  closed = false;
  for (int i = 0; i < 60 && !closed; ++i) {
    if (::send(fd, "b", 1, MSG_NOSIGNAL) != 1) closed = true;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 100) > 0) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - bodyStart, 3s);
  ::close(fd);
}

// Bodies of all connections share one budget: a declared length holds its bytes from the head
// on, and a body that does not fit is refused with 503 while the others go on. A large declared
// length buys no time: the deadline grows with the bytes that arrived.
TEST_F(HTTPTransport, BodiesShareOneBudgetAndDeclaredLengthsBuyNoTime) {
  ListenOptions o = small();
  o.bodyBudgetBytes = (1 << 20) + (1 << 19);
  start(o);
  const std::string mib(1 << 20, 'x');
  const std::string post = "POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 1048576\r\n\r\n";
  int holder = testing::connectLoopback(port.load());
  ASSERT_EQ(::send(holder, post.data(), post.size(), 0), static_cast<ssize_t>(post.size()));
  std::this_thread::sleep_for(200ms);
  std::string answer = ask(post + mib);
  EXPECT_EQ(testing::statusOf(answer), 503) << answer.substr(0, 200);
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  // Within the budget beside it: a small body passes.
  answer = ask("POST /size HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(testing::bodyOf(answer), "3");

  // The holder trickles its megabyte: closed near the floor, not after the 16 s its declared
  // length would take at the slowest rate.
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    if (::send(holder, "b", 1, MSG_NOSIGNAL) != 1) closed = true;
    pollfd p{.fd = holder, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 100) > 0) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  ::close(holder);
  // Its bytes are back in the budget.
  std::this_thread::sleep_for(200ms);
  answer = ask(post + mib);
  EXPECT_EQ(testing::bodyOf(answer), "1048576");
}

TEST_F(HTTPTransport, WorkersAndQueueAreBounded) {
  ListenOptions o = small();
  o.workers = 1;
  o.queueLimit = 1;
  start(o);
  // One request runs, one waits; a third gets 503 with the error body at once.
  std::vector<std::thread> clients;
  std::vector<std::string> answers(2);
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] {
      answers[i] = ask("GET /sleep?ms=" + std::to_string(600 - 100 * i) + " HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n");
    });
    std::this_thread::sleep_for(100ms);
  }
  std::string third = ask("GET /ping HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n");
  EXPECT_EQ(testing::statusOf(third), 503);
  EXPECT_EQ(testing::bodyOf(third), "{\"message\":\"Service Unavailable\"}\n");
  for (auto& t : clients) t.join();
  for (const auto& a : answers) EXPECT_EQ(testing::bodyOf(a), "slept");
}

TEST_F(HTTPTransport, ConnectionsPastTheCapCloseAtOnce) {
  ListenOptions o = small();
  o.maxConnections = 2;
  o.headTimeout = 10s;
  start(o);
  int a = testing::connectLoopback(port.load());
  int b = testing::connectLoopback(port.load());
  std::this_thread::sleep_for(200ms);
  // A third one is accepted and closed at once.
  int c = testing::connectLoopback(port.load());
  ASSERT_GE(c, 0);
  pollfd p{.fd = c, .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  char ch;
  EXPECT_LE(::recv(c, &ch, 1, 0), 0);
  ::close(c);
  // Once one closes, new clients are served again.
  ::close(a);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testing::statusOf(ask("GET /ping HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n")), 200);
  ::close(b);
}

TEST_F(HTTPTransport, HalfClosedClientGetsItsAnswer) {
  start(small());
  for (const std::string ms : {"0", "400"}) {
    SCOPED_TRACE(ms);
    int fd = testing::connectLoopback(port.load());
    std::string req = "GET /sleep?ms=" + ms + " HTTP/1.1\r\n" + kHost + "\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    ::shutdown(fd, SHUT_WR);
    std::string got = testing::readAll(fd);
    EXPECT_EQ(testing::statusOf(got), 200) << got;
    EXPECT_EQ(testing::bodyOf(got), "slept");
    ::close(fd);
  }
}

TEST_F(HTTPTransport, UnknownPathsAre404ForEveryMethod) {
  start(small());
  struct Case {
    std::string method, target;
    int status;
    std::string allow;
  } cases[] = {
      {"POST", "/nothing", 404, ""},
      {"DELETE", "/nothing", 404, ""},
      {"GET", "/nothing", 404, ""},
      {"POST", "/ping", 405, "GET, HEAD"},
      {"PUT", "/size", 405, "POST"},
      {"GET", "/size", 404, ""},  // every GET path belongs to the catch-all
      {"PUT", "/doc", 405, "GET, HEAD"},
      {"HEAD", "/ping", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    std::string answer = ask(c.method + " " + c.target + " HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testing::statusOf(answer), c.status) << answer;
    if (!c.allow.empty()) {
      EXPECT_THAT(answer, HasSubstr("\r\nAllow: " + c.allow + "\r\n"));
    }
  }
}

// A form body that is not a whole multipart structure is refused before any route reads it; the
// connection stays usable.
TEST_F(HTTPTransport, MalformedFormIsRefusedBeforeTheRoute) {
  start(small());
  const std::string form = "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nno closing boundary";
  std::string answer = ask("POST /size HTTP/1.1\r\n" + kHost + "Content-Type: multipart/form-data; boundary=b\r\n" +
                           fmt::format("Content-Length: {}\r\n\r\n", form.size()) + form +
                           "GET /ping HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n");
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 400 "));
  EXPECT_THAT(answer, HasSubstr("{\"message\":\"Bad Request\"}\n"));
  EXPECT_THAT(answer, HasSubstr("\r\n\r\npong"));
}

TEST_F(HTTPTransport, FreedMemoryGoesBackToTheSystemOnceIdle) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory back by design";
#endif
  // A request that leaves holes in its heap: 48 MiB in 96 KiB blocks (below the allocator's mmap
  // threshold, so they come from the heap), each followed by a small block that stays, so that
  // what is freed lies between blocks in use and none of it at the top of the heap.
  constexpr std::size_t kBlock = 96 << 10;
  std::vector<std::unique_ptr<char[]>> kept;
  app.router.Add("GET", "/burst", [&kept](Exchange& ex) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 512; ++i) {
      blocks.emplace_back(new char[kBlock]);
      std::memset(blocks.back().get(), 1, kBlock);
      kept.emplace_back(new char[64]);
    }
    return ex.Text(200, "done"), Result<void>();
  });
  start(small());
  const long before = tess::testing::residentKiB();
  ASSERT_GT(before, 0);
  EXPECT_EQ(testing::statusOf(ask("GET /burst HTTP/1.1\r\n" + kHost + "\r\n")), 200);
  // Kept by the allocator, the 48 MiB would stay resident for good.
  long lowest = tess::testing::residentKiB();
  for (int i = 0; i < 50 && lowest >= before + 16 * 1024; ++i) {
    std::this_thread::sleep_for(100ms);
    lowest = std::min(lowest, tess::testing::residentKiB());
  }
  EXPECT_LT(lowest, before + 16 * 1024) << "RSS " << before << " KiB -> " << lowest << " KiB";
}

}  // namespace
}  // namespace tess::cli::server
