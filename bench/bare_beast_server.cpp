// The second baseline of bench/server_load.sh: Boost.Beast alone serving one page at GET /, the
// way its asynchronous server is usually written: one io_context run by one thread per CPU the
// process may use (sched_getaffinity), each connection on its own strand, keep-alive with an idle
// time-out of 5 s, TCP_NODELAY, the system's listen backlog. Every other request gets 404.
//
//   bench_bare_beast_server PAGE_FILE [THREADS]     (THREADS defaults to the usable CPUs)
//
// Listens on 127.0.0.1 at a port the system chooses, prints "listening on http://127.0.0.1:PORT"
// and serves until it gets SIGINT or SIGTERM.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kIdle = std::chrono::seconds(5);

// One connection, alternating between reading a request and writing its answer. Each pending
// handler holds a shared_ptr to the session; when a handler ends without starting another
// operation, the session is destroyed and its socket closed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const std::string& page) : stream_(std::move(socket)), page_(page) {}

  void Start() {
    stream_.socket().set_option(tcp::no_delay(true));
    Read();
  }

 private:
  void Read() {
    // A parser serves one message only, so each request gets a new one. The buffer is kept, as it
    // may already hold bytes of the next request.
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(1 << 20);
    // Not renewed before the write, so one deadline covers waiting for a request, reading it and
    // answering it.
    stream_.expires_after(kIdle);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Close();
    const auto& req = parser_->get();
    // async_write keeps only a reference to the message; the handler's copy of the pointer keeps
    // it alive until the write ends.
    auto res = std::make_shared<http::response<http::span_body<const char>>>();
    res->version(req.version());
    res->keep_alive(req.keep_alive());
    if (req.method() == http::verb::get && req.target() == "/") {
      res->result(http::status::ok);
      res->set(http::field::content_type, "text/html; charset=utf-8");
      // Points at the shared page instead of copying it for each answer.
      res->body() = {page_.data(), page_.size()};
    } else {
      static constexpr char kNotFound[] = "not found";
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain");
      // Leaves out the terminating NUL: 10 bytes of array, 9 of text.
      res->body() = {kNotFound, sizeof kNotFound - 1};
    }
    // Sets Content-Length from the body, so it must follow the choice of body.
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    // May fail when the peer has gone or the time-out has closed the socket; there is nothing left
    // to do then.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const std::string& page_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Throws when the address cannot be opened, bound or listened on; main turns that into an exit
  // status.
  Listener(asio::io_context& ioc, const std::string& page) : ioc_(ioc), acceptor_(ioc), page_(page) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  unsigned short Port() const { return acceptor_.local_endpoint().port(); }

  void Accept() {
    // The accepted socket takes the new strand as its executor, so the handlers of one session
    // never run at the same time, although several threads run the context.
    acceptor_.async_accept(asio::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Session>(std::move(s), self->page_)->Start();
      self->Accept();
    });
  }

 private:
  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  const std::string& page_;
};

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_bare_beast_server PAGE_FILE [THREADS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "bench_bare_beast_server: cannot read %s\n", argv[1]);
    return 1;
  }
  // Declared before the io_context and so destroyed after it: sessions and listener hold
  // references to this string.
  const std::string page = bytes.str();
  const unsigned threads = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : UsableCpus();
  // strtoul gives 0 for text without a number, so "abc" is refused along with "0".
  if (threads == 0) {
    std::fprintf(stderr, "bench_bare_beast_server: THREADS must be a positive number\n");
    return 2;
  }

  asio::io_context ioc(static_cast<int>(threads));
  std::shared_ptr<Listener> listener;
  try {
    listener = std::make_shared<Listener>(ioc, page);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bare_beast_server: cannot listen on 127.0.0.1: %s\n", e.what());
    return 1;
  }
  // The pending accept is the work that keeps run() from returning at once.
  listener->Accept();
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // Stopping the context makes run() return in every thread, which lets the joins below finish.
  signals.async_wait([&ioc](beast::error_code, int) { ioc.stop(); });
  std::printf("threads: %u\nlistening on http://127.0.0.1:%u\n", threads, listener->Port());
  // Output to a pipe is buffered, so a script waiting for the address would not see it without
  // this.
  std::fflush(stdout);

  std::vector<std::thread> pool;
  // Starts at 1 because the main thread also runs the context: 4 threads means 3 in the pool.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return 0;
}
