// `tessellarium server` against clients that would tie it up: hundreds of connections that send
// their request head one byte a second, thousands of idle connections, bodies over the cap in
// both transfer codings, malformed requests, a POST to a path that does not exist and a client
// that half-closes after its request. Its own ctest (many sockets, tens of seconds); the test
// process raises its own descriptor limit.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/server/raw_client_test.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

namespace raw = tess::cli::server::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// The descriptors this process may open: its soft limit raised to the hard one.
std::size_t raiseDescriptorLimit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<std::size_t>(rl.rlim_cur);
}

class ServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptors = raiseDescriptorLimit();
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    port = harness::freePort();
    ASSERT_TRUE(server.Start(harness::serverArgs(fake.URL(), port), {{"TS_SERVER_MAX_BODY_BYTES", "1048576"}}));
    ASSERT_TRUE(server.WaitListening(port)) << server.Err();
  }
  void TearDown() override { server.Stop(); }

  // Probes spread over `span`: each one's answer must be "pong" within 2 s.
  void probe(int count, std::chrono::milliseconds span) {
    for (int i = 0; i < count; ++i) {
      const auto sent = Clock::now();
      std::string answer = raw::exchangeRaw(port, kPing, 5s);
      const auto took = Clock::now() - sent;
      EXPECT_EQ(raw::bodyOf(answer), "\"pong\"\n") << "probe " << i;
      EXPECT_LT(took, 2s) << "probe " << i << " took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      std::this_thread::sleep_for(span / count);
    }
  }

  std::size_t descriptors = 0;
  fakeplatform::FakePlatform fake;
  harness::ServerProcess server;
  int port = 0;
};

TEST_F(ServerLimits, SlowHeadsDoNotHoldTheServer) {
  constexpr int kSlow = 200;
  std::vector<int> fds;
  for (int i = 0; i < kSlow; ++i) {
    int fd = raw::connectLoopback(port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  const auto opened = Clock::now();
  std::atomic<bool> stop{false};
  std::vector<Clock::duration> closedAfter(kSlow, Clock::duration::max());
  // One byte a second on every slow connection, and note when the server closes each.
  std::thread trickle([&] {
    const std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'a');
    for (std::size_t at = 0; !stop.load() && Clock::now() - opened < 20s; ++at) {
      for (int i = 0; i < kSlow; ++i) {
        if (closedAfter[i] != Clock::duration::max()) continue;
        pollfd p{.fd = fds[i], .events = POLLIN, .revents = 0};
        char b;
        if ((::poll(&p, 1, 0) > 0 && ::recv(fds[i], &b, 1, MSG_DONTWAIT) <= 0) ||
            ::send(fds[i], &head[at % head.size()], 1, MSG_NOSIGNAL) != 1) {
          closedAfter[i] = Clock::now() - opened;
        }
      }
      if (std::all_of(closedAfter.begin(), closedAfter.end(), [](auto d) { return d != Clock::duration::max(); })) break;
      std::this_thread::sleep_for(1s);
    }
  });
  probe(20, 8s);
  trickle.join();
  for (int i = 0; i < kSlow; ++i) {
    EXPECT_LT(closedAfter[i], 15s) << "slow connection " << i << " still open";
    ::close(fds[i]);
  }
}

TEST_F(ServerLimits, IdleConnectionsDoNotHoldTheServer) {
  constexpr std::size_t kIdle = 2000;
  if (descriptors < kIdle + 200) GTEST_SKIP() << "descriptor limit " << descriptors << " too low";
  std::vector<int> fds;
  for (std::size_t i = 0; i < kIdle; ++i) {
    int fd = raw::connectLoopback(port);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  probe(20, 4s);
  for (int fd : fds) ::close(fd);
}

// Sends `head` and then `fill` over and over (up to `total` bytes) while reading the answer.
std::string sendOversized(int port, const std::string& head, const std::string& fill, std::size_t total) {
  int fd = raw::connectLoopback(port);
  if (fd < 0) return "";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  std::size_t sent = 0;
  const auto until = Clock::now() + 20s;
  while (sent < total && Clock::now() < until) {
    pollfd p{.fd = fd, .events = POLLIN | POLLOUT, .revents = 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & POLLIN) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, fill.data(), fill.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  answer += raw::readAll(fd, 2s);
  ::close(fd);
  return answer;
}

TEST_F(ServerLimits, BodiesOverTheCapAreRefusedWithoutBeingHeld) {
  // Warm up, then measure: several clients each pushing 64 MiB at a 1 MiB cap.
  EXPECT_EQ(raw::statusOf(raw::exchangeRaw(port, kPing)), 200);
  const long before = server.RSSKiB();
  ASSERT_GT(before, 0);
  const std::size_t total = std::size_t{64} << 20;
  std::string chunk = fmt::format("{:x}\r\n{}\r\n", 65536, std::string(65536, 'c'));
  std::vector<std::thread> clients;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      const std::string common = "POST /prepare HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/pdf\r\n";
      if (i % 2 == 0) {
        answers[i] = sendOversized(port, common + "Transfer-Encoding: chunked\r\n\r\n", chunk, total);
      } else {
        answers[i] = sendOversized(port, common + fmt::format("Content-Length: {}\r\n\r\n", total),
                                   std::string(65536, 'l'), total);
      }
    });
  }
  for (auto& t : clients) t.join();
  const long after = server.RSSKiB();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i % 2 == 0 ? "chunked" : "Content-Length");
    EXPECT_EQ(raw::statusOf(answers[i]), 413) << answers[i].substr(0, 300);
    EXPECT_EQ(raw::bodyOf(answers[i]), "{\"message\":\"Request Entity Too Large\"}\n");
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators hold freed memory back and their shadow grows with every address
  // touched: there only growth near the 512 MiB the clients sent is caught.
  const long bound = 64 * 1024;
#else
  const long bound = 16 * 1024;
#endif
  EXPECT_LT(after - before, bound) << "RSS " << before << " KiB -> " << after << " KiB";
  for (const auto& req : fake.Requests()) EXPECT_EQ(req.path, "/ping") << "a refused body reached a route";
}

TEST_F(ServerLimits, MalformedRequestsAreRefused) {
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"two Host", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"foreign Host first", "GET /user HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"two Content-Length", "POST /verify HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"Content-Length and chunked", "POST /verify HTTP/1.1\r\n" + host +
                                         "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 400},
      {"negative Content-Length", "POST /verify HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
      {"non-numeric Content-Length", "POST /verify HTTP/1.1\r\n" + host + "Content-Length: 1e3\r\n\r\n", 400},
      {"header line without colon", "GET /ping HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", 400},
      {"unknown transfer coding", "POST /verify HTTP/1.1\r\n" + host + "Transfer-Encoding: zstd\r\n\r\n", 501},
      {"head over 64 KiB", "GET /ping HTTP/1.1\r\n" + host + "Cookie: " + std::string(66000, 'k') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = Clock::now();
    std::string answer = raw::exchangeRaw(port, c.request, 5s);
    EXPECT_EQ(raw::statusOf(answer), c.status) << answer.substr(0, 300);
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
    EXPECT_LT(Clock::now() - sent, 2s) << "not refused at once";
  }
  EXPECT_TRUE(fake.Requests().empty()) << "a refused request reached the platform";
}

TEST_F(ServerLimits, UnknownPathsAndHalfClosedClients) {
  harness::Reply r = harness::curl(server.Dir(), port, "POST", "/no-such-path", {"-d", "x"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"message\":\"Not Found\"}\n");
  // A client that sends its request and shuts its writing side still reads its answer.
  int fd = raw::connectLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string req = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  ::shutdown(fd, SHUT_WR);
  std::string answer = raw::readAll(fd, 5s);
  ::close(fd);
  EXPECT_EQ(raw::statusOf(answer), 200) << answer;
  EXPECT_EQ(raw::bodyOf(answer), "\"pong\"\n");
}

}  // namespace
}  // namespace tess::e2e
