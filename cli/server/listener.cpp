// The transport of the local API (ListenAndServe): connections read and written asynchronously
// with Boost.Asio and Boost.Beast's request parser on a few I/O threads; handlers, which block
// (platform calls, PDF work), run on a bounded pool of workers.
//
// What a connection may hold is bounded: the request head must be complete within a deadline
// counted from the accept (or from the end of the previous answer), the body within a deadline
// that grows with its size from a floor, a kept-alive connection may idle for a few seconds, the
// head and the body have caps whatever their transfer coding, and the number of open
// connections has a cap past which new ones are closed at once. Every refused request gets its
// answer before the connection closes, and the connection then reads (and drops) what the
// client still sends for a moment, so that the client sees the answer rather than a reset.
//
// A client's hang-up is seen through its own socket while its handler runs: a reset, an error
// or a failed write cancels the request's context. The end of the client's input alone is not a
// hang-up (a client may half-close after its request); when it comes, an interim "100 Continue"
// (which HTTP/1.1 clients read past) tells a closed socket, which answers with a reset, from a
// half-closed one.
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cli/server/server.hpp"
#include "net/client.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace log = servicekit::log;

// The longest request target (the request line's limit of earlier versions of this server).
constexpr std::size_t kMaxTargetBytes = 8192;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::size_t usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The pool of blocking workers: a fixed number of threads and a bounded queue of waiting jobs.
//
// Once the pool has been idle for kTrimAfterIdle after a job, the allocator is asked to give
// the free memory inside its heaps back to the system: glibc returns only the top of a heap by
// itself, so the peak of a burst of requests would otherwise stay resident for good.
class WorkerPool {
 public:
  static constexpr std::chrono::milliseconds kTrimAfterIdle{100};

  WorkerPool(std::size_t threads, std::size_t queueLimit) : limit_(queueLimit) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
#if defined(__GLIBC__)
    threads_.emplace_back([this] { trimWhenIdle(); });
#endif
  }
  ~WorkerPool() { Stop(); }

  // Ends the workers once their current jobs return, and drops the jobs still waiting.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    idle_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      dropped.swap(jobs_);
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false when the queue is full.
  bool TrySubmit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (jobs_.size() >= limit_) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }

 private:
  void work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        ++started_;
      }
      // A job answers its own failures; whatever still escapes must not end the process.
      try {
        job();
      } catch (...) {
      }
      job = nullptr;  // what it held goes before the pool may count as idle
      bool idle = false;
      {
        std::lock_guard lock(mu_);
        idle = --busy_ == 0 && jobs_.empty();
        trimDue_ = true;
      }
      if (idle) idle_.notify_one();
    }
  }

  bool idleLocked() const { return busy_ == 0 && jobs_.empty(); }

#if defined(__GLIBC__)
  void trimWhenIdle() {
    std::unique_lock lock(mu_);
    while (true) {
      idle_.wait(lock, [&] { return stop_ || (trimDue_ && idleLocked()); });
      if (stop_) return;
      const std::uint64_t started = started_;
      if (idle_.wait_for(lock, kTrimAfterIdle, [&] { return stop_; })) return;
      if (started_ != started || !idleLocked()) continue;  // work came meanwhile
      trimDue_ = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }
#endif

  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;  // the trimmer's
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  std::uint64_t started_ = 0;
  bool trimDue_ = false;  // a job has ended since the last trim
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// What every connection of one listener shares.
struct Shared {
  const App& app;
  const ListenOptions& opts;
  ServingLimits limits;
  WorkerPool pool;
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopped{false};  // the I/O threads have ended: no write will complete
  // Bytes of request bodies being received or answered, over every connection: one budget, so
  // that many clients together cannot make the server hold more than it allows.
  std::atomic<std::uint64_t> bodyBytes{0};
  std::uint64_t BodyBudget() const {
    if (opts.bodyBudgetBytes != 0) return opts.bodyBudgetBytes;
    return std::max<std::uint64_t>(2 * std::uint64_t{opts.maxBodyBytes}, std::uint64_t{64} << 20);
  }
};

// The trace of an answer the transport gives itself (as the middleware would set it).
void traceAnswer(Exchange& ex) {
  auto traced = servicekit::tracing::SetTracingContext(ex.Ctx(), ex.Header(servicekit::tracing::kTraceParentHeader));
  if (!traced.traceparent.empty()) ex.SetHeader(std::string(servicekit::tracing::kTraceParentHeader), traced.traceparent);
}

bool safeHeaderText(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// The status line and the headers of an answer. `framing` is its Content-Length or
// Transfer-Encoding line ("" for none).
std::string answerHead(const Response& res, bool keepAlive, std::string_view framing) {
  const int status = res.status < 0 ? 200 : res.status;
  std::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  if (reason.empty() || reason.front() == '<') reason = "Unknown";
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : res.headers) {
    // The framing is the transport's own; a header that would break the head is dropped.
    if (name.empty() || net::EqualFold(name, "Content-Length") || net::EqualFold(name, "Transfer-Encoding") ||
        net::EqualFold(name, "Connection") || !safeHeaderText(name) || !safeHeaderText(value)) {
      continue;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += framing;
  if (!keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

bool statusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// A whole answer with its body (none for HEAD).
std::string wholeAnswer(const Response& res, bool head, bool keepAlive) {
  const int status = res.status < 0 ? 200 : res.status;
  std::string framing = statusHasNoBody(status) ? "" : fmt::format("Content-Length: {}\r\n", res.body.size());
  std::string out = answerHead(res, keepAlive, framing);
  if (!head && !statusHasNoBody(status)) out += res.body;
  return out;
}

// The framework's error answer for a request the transport refuses (the fields read so far
// give its trace).
std::string refusal(int status, const http::fields* fields, bool keepAlive) {
  Request req;
  if (fields != nullptr) {
    for (const auto& f : *fields) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  Response res;
  Exchange ex(req, res, Context::Background());
  traceAnswer(ex);
  ex.FrameworkError(status, StatusText(status));
  return wholeAnswer(res, false, keepAlive);
}

std::size_t countFields(const http::fields& f, http::field name) {
  auto range = f.equal_range(name);
  return static_cast<std::size_t>(std::distance(range.first, range.second));
}

// The status that refuses a parsed request head; 0 when it is acceptable.
int refuseHead(const http::request_parser<http::string_body>& parser) {
  const auto& msg = parser.get();
  if (msg.version() != 10 && msg.version() != 11) return 400;
  // One Host: the rule of the start-up credentials reads it, so a second one may not hide behind the first.
  if (countFields(msg, http::field::host) > 1) return 400;
  const std::size_t lengths = countFields(msg, http::field::content_length);
  if (lengths > 1) return 400;
  if (lengths == 1 && msg[http::field::content_length].find(',') != std::string_view::npos) return 400;
  const std::size_t codings = countFields(msg, http::field::transfer_encoding);
  if (codings > 0 && lengths > 0) return 400;
  if (codings > 1) return 400;
  if (codings == 1) {
    std::string_view te = msg[http::field::transfer_encoding];
    while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
    while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
    if (!beast::iequals(te, "chunked")) return 501;
  }
  if (msg.target().size() > kMaxTargetBytes) return 414;
  return 0;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, tcp::socket socket)
      : s_(shared), sock_(std::move(socket)), exec_(sock_.get_executor()), timer_(exec_),
        buf_(shared.opts.headerLimitBytes + 64 * 1024) {
    boost::system::error_code ec;
    auto peer = sock_.remote_endpoint(ec);
    if (!ec) remoteAddr_ = peer.address().to_string();
    sock_.set_option(tcp::no_delay(true), ec);
  }
  ~Connection() {
    releaseBody();
    s_.open.fetch_sub(1);
  }

  void Start() {
    const auto now = Clock::now();
    awaitRequest(now + s_.opts.headTimeout, now + s_.opts.headTimeout);
  }

 private:
  // ---- deadlines ----
  // One timer: the deadline of the current phase; when it passes the connection closes.
  unsigned arm(Clock::time_point at) {
    const unsigned gen = ++gen_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen](const boost::system::error_code& ec) {
      if (ec || gen != self->gen_) return;
      self->close();
    });
    return gen;
  }
  void disarm(unsigned gen) {
    if (gen != gen_) return;
    ++gen_;
    timer_.cancel();
  }

  // ---- reading ----
  // Waits for the next request: its first byte by `firstByteBy`, its whole head by `headBy`.
  void awaitRequest(Clock::time_point firstByteBy, Clock::time_point headBy) {
    if (closed_) return;
    if (buf_.size() > 0) return readHeader(headBy);
    arm(firstByteBy);
    // No large buffer is held while the connection idles.
    if (buf_.capacity() > 4096) buf_.shrink_to_fit();
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), headBy](const boost::system::error_code& ec) {
      if (ec || self->closed_) return self->close();
      self->readHeader(headBy);
    });
  }

  void readHeader(Clock::time_point headBy) {
    arm(headBy);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(s_.opts.headerLimitBytes));
    parser_->body_limit(static_cast<std::uint64_t>(s_.opts.maxBodyBytes));
    http::async_read_header(sock_, buf_, *parser_,
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  // The status that refuses a read failure; 0 when the connection just ends. In the body a line
  // that overflows the buffer is a chunk header beyond all measure.
  static int refusalFor(const boost::system::error_code& ec, bool inBody = false) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return inBody ? 400 : 431;
    if (ec == http::error::body_limit) return 413;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
    if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
    return 0;
  }

  void onHeader(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      const int status = refusalFor(ec);
      if (status == 0) return close();
      return refuse(status);
    }
    if (int status = refuseHead(*parser_); status != 0) return refuse(status);
    const auto& msg = parser_->get();
    if (parser_->is_done()) return dispatch();
    if (msg.version() == 11 && beast::iequals(msg[http::field::expect], "100-continue")) {
      send(std::string(kContinue), false, [](bool) {});
    }
    // A declared length holds its bytes of the budget before any of them is read.
    if (!reserveBody(parser_->content_length().value_or(0))) return refuse(503);
    bodyStart_ = Clock::now();
    readBody();
  }

  // ---- the body budget ----
  // Grows this connection's share of the server's body budget to `total` bytes; false when the
  // budget cannot give that much.
  bool reserveBody(std::uint64_t total) {
    if (total <= reserved_) return true;
    const std::uint64_t more = total - reserved_;
    const std::uint64_t budget = s_.BodyBudget();
    std::uint64_t used = s_.bodyBytes.load();
    do {
      if (more > budget || used > budget - more) return false;
    } while (!s_.bodyBytes.compare_exchange_weak(used, used + more));
    reserved_ = total;
    return true;
  }
  void releaseBody() {
    if (reserved_ == 0) return;
    s_.bodyBytes.fetch_sub(reserved_);
    reserved_ = 0;
  }

  // The body's deadline: a floor, and the time the bytes received so far take at the slowest
  // accepted rate. It grows only with what arrived, never with a declared length: a client that
  // declares a large body and then trickles it gets the floor, not the hours the length would buy.
  Clock::time_point bodyDeadline() const {
    return bodyStart_ + s_.opts.bodyTimeoutFloor + atMinimumRate(parser_->get().body().size());
  }

  // How long `bytes` take at the slowest accepted rate.
  Clock::duration atMinimumRate(std::uint64_t bytes) const {
    const double seconds = static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(1, s_.opts.bodyMinBytesPerSecond));
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e7)));
  }

  void readBody() {
    arm(bodyDeadline());
    http::async_read_some(sock_, buf_, *parser_,
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                            if (self->closed_) return;
                            if (ec) {
                              const int status = refusalFor(ec, true);
                              if (status == 0) return self->close();
                              return self->refuse(status);
                            }
                            if (!self->reserveBody(self->parser_->get().body().size())) return self->refuse(503);
                            if (self->parser_->is_done()) return self->dispatch();
                            self->readBody();
                          });
  }

  // ---- refusing ----
  // Answers with the framework's error and closes: the write side is shut, and what the client
  // still sends is read and dropped for a moment so that the answer is not lost to a reset.
  void refuse(int status) {
    releaseBody();
    const http::fields* fields = parser_ ? static_cast<const http::fields*>(&parser_->get()) : nullptr;
    std::string answer = refusal(status, fields, false);
    parser_.reset();
    send(std::move(answer), true, [self = shared_from_this()](bool ok) {
      if (!ok) return self->close();
      self->lingerAndClose();
    });
  }

  void lingerAndClose() {
    if (closed_) return;
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    arm(Clock::now() + s_.opts.drainTimeout);
    buf_.clear();
    drained_ = 0;
    drain();
  }

  void drain() {
    if (!scratch_) scratch_ = std::make_unique<char[]>(kScratch);
    sock_.async_read_some(asio::buffer(scratch_.get(), kScratch),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                            if (ec || self->closed_) return self->close();
                            self->drained_ += n;
                            if (self->drained_ >= self->s_.opts.drainBytes) return self->close();
                            self->drain();
                          });
  }

  // ---- handling ----
  struct Job {
    Request req;
    Response res;
    Context ctx;
    bool head = false;
    bool keepAlive = true;
    bool http11 = true;
  };

  void dispatch() {
    disarm(gen_);
    auto msg = parser_->release();
    parser_.reset();
    auto job = std::make_shared<Job>();
    Request& req = job->req;
    req.method = std::string(msg.method_string());
    req.target = std::string(WithoutFragment(msg.target()));
    auto decoded = DecodeTarget(req.target);
    if (!decoded) return refuse(400);
    req.path = std::move(decoded->path);
    req.params = std::move(decoded->params);
    req.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());
    req.remoteAddr = remoteAddr_;
    job->head = msg.method() == http::verb::head;
    job->keepAlive = msg.keep_alive();
    job->http11 = msg.version() == 11;
    auto [ctx, cancel] = RequestContext(req).WithCancel();
    job->ctx = std::move(ctx);

    ++request_;
    busy_ = true;
    answered_ = false;
    peerEnded_ = false;
    http11_ = job->http11;
    cancel_ = std::move(cancel);
    // What answers at once (the documentation, 404, 405) is answered here; a route, which may
    // block, runs on a worker.
    if (!s_.app.router.ReachesRoute(req.method, req.path)) return run(job, false);
    if (!s_.pool.TrySubmit([self = shared_from_this(), job] { self->run(job, true); })) {
      busy_ = false;
      cancel_ = nullptr;
      answered_ = true;
      std::string answer = refusal(503, nullptr, job->keepAlive);
      return send(std::move(answer), true, [self = shared_from_this(), keep = job->keepAlive](bool ok) {
        self->afterAnswer(ok, keep);
      });
    }
    watchHangUp();
  }

  // The request through the middleware and its route, then the answer; on a worker, or on the
  // connection's strand for what answers at once.
  void run(const std::shared_ptr<Job>& shared, bool onWorker) {
    try {
      answer(shared, onWorker);
    } catch (...) {
      // Nothing could be answered (out of memory while the answer was made, ...): the
      // connection ends, and the server goes on.
      asio::dispatch(exec_, [self = shared_from_this()] {
        self->busy_ = false;
        self->cancel_ = nullptr;
        self->close();
      });
    }
  }

  void answer(const std::shared_ptr<Job>& shared, bool onWorker) {
    Job& job = *shared;
    Exchange ex(job.req, job.res, job.ctx);
    bool parsed = true;
    if (IsMultipartFormData(ex.ContentType())) {
      auto parts = ReadMultipartForm(ex.ContentType(), job.req.body);
      if (parts) {
        job.req.parts = std::move(*parts);
      } else {
        parsed = false;
        traceAnswer(ex);
        ex.FrameworkError(400, StatusText(400));
      }
    }
    if (parsed) {
      try {
        (void)Serve(ex, s_.app.middleware, s_.app.router);
      } catch (...) {
        if (!ex.Written()) ex.FrameworkError(500, StatusText(500));
      }
    }
    if (job.res.stream && !job.head) {
      if (onWorker) return stream(job);
      // A streamed body waits on its writes: that belongs on a worker.
      if (!s_.pool.TrySubmit([self = shared_from_this(), shared] { self->stream(*shared); })) {
        if (job.res.done) job.res.done();
        busy_ = false;
        cancel_ = nullptr;
        return close();
      }
      return;
    }
    if (job.res.stream && job.res.done) job.res.done();
    std::string answer = job.head && job.res.stream ? answerHead(job.res, job.keepAlive, "Transfer-Encoding: chunked\r\n")
                                                    : wholeAnswer(job.res, job.head, job.keepAlive);
    asio::dispatch(exec_, [self = shared_from_this(), answer = std::move(answer), keep = job.keepAlive]() mutable {
      self->answered_ = true;
      self->busy_ = false;
      self->cancel_ = nullptr;
      self->send(std::move(answer), true, [self, keep](bool ok) { self->afterAnswer(ok, keep); });
    });
  }

  // On a worker: a streamed body, chunked (for HTTP/1.0 clients: up to the end of the connection).
  void stream(Job& job) {
    const bool chunked = job.http11;
    const bool keepAlive = job.keepAlive && chunked;
    bool ok = sendAndWait(answerHead(job.res, keepAlive, chunked ? "Transfer-Encoding: chunked\r\n" : ""), true);
    std::vector<char> buffer(64 * 1024);
    // The whole answer has one deadline that grows with the bytes sent: a client that reads
    // slower than the slowest accepted rate does not hold the worker for as long as it likes.
    const auto started = Clock::now();
    std::uint64_t sent = 0;
    while (ok) {
      if (Clock::now() > started + s_.opts.writeTimeout + atMinimumRate(sent)) {
        ok = false;
        break;
      }
      Result<std::size_t> n = fail("stream failed");
      try {
        n = job.res.stream(std::span<char>(buffer.data(), buffer.size()));
      } catch (...) {
        n = fail("stream failed");
      }
      if (!n) {
        ok = false;  // the body failed partway: the client sees it cut off
        break;
      }
      if (*n == 0) {
        if (chunked) ok = sendAndWait("0\r\n\r\n", false);
        break;
      }
      std::string piece;
      if (chunked) {
        piece = fmt::format("{:x}\r\n", *n);
        piece.append(buffer.data(), *n);
        piece += "\r\n";
      } else {
        piece.assign(buffer.data(), *n);
      }
      sent += *n;
      ok = sendAndWait(std::move(piece), false);
    }
    if (job.res.done) {
      try {
        job.res.done();
      } catch (...) {
      }
    }
    asio::post(exec_, [self = shared_from_this(), ok, keepAlive] {
      self->busy_ = false;
      self->cancel_ = nullptr;
      if (!ok) return self->close();
      self->afterAnswer(true, keepAlive);
    });
  }

  // On a worker: queues bytes on the connection and waits until they are written.
  bool sendAndWait(std::string bytes, bool first) {
    std::promise<bool> written;
    auto result = written.get_future();
    asio::post(exec_, [self = shared_from_this(), bytes = std::move(bytes), first, &written]() mutable {
      if (first) self->answered_ = true;
      self->send(std::move(bytes), true, [&written](bool ok) { written.set_value(ok); });
    });
    while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (s_.stopped) return false;
    }
    bool ok = result.get();
    if (!ok) {
      // A failed write is a hang-up: the request's work stops.
      asio::post(exec_, [self = shared_from_this()] { self->hangUp(); });
    }
    return ok;
  }

  void afterAnswer(bool ok, bool keepAlive) {
    releaseBody();
    if (!ok || closed_) return close();
    if (!keepAlive || peerEnded_) return lingerAndClose();
    const auto now = Clock::now();
    awaitRequest(now + s_.opts.idleTimeout, now + s_.opts.headTimeout);
  }

  // ---- hang-ups ----
  void watchHangUp() {
    sock_.async_wait(tcp::socket::wait_read,
                     [self = shared_from_this(), id = request_](const boost::system::error_code& ec) {
                       if (ec || self->closed_ || !self->busy_ || id != self->request_) return;
                       char c = 0;
                       ssize_t n = ::recv(self->sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
                       if (n > 0) return;  // the next request is already there: nothing to learn
                       if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                         return self->watchHangUp();
                       }
                       if (n < 0) return self->hangUp();
                       self->peerEnded_ = true;
                       if (self->http11_ && !self->answered_) self->send(std::string(kContinue), false, [](bool) {});
                       self->pollHangUp(id);
                     });
  }

  // After the end of the client's input: a closed client answers the interim answer with a
  // reset, which shows as POLLERR or POLLHUP.
  void pollHangUp(unsigned id) {
    if (!watch_) watch_.emplace(exec_);
    watch_->expires_after(std::chrono::milliseconds(50));
    watch_->async_wait([self = shared_from_this(), id](const boost::system::error_code& ec) {
      if (ec || self->closed_ || !self->busy_ || id != self->request_) return;
      pollfd p{.fd = self->sock_.native_handle(), .events = 0, .revents = 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return self->hangUp();
      self->pollHangUp(id);
    });
  }

  void hangUp() {
    if (cancel_) {
      auto cancel = std::move(cancel_);
      cancel_ = nullptr;
      cancel();
    }
    close();
  }

  // ---- writing ----
  struct Outgoing {
    std::string bytes;
    bool deadline;
    std::function<void(bool ok)> done;
  };

  // Queues bytes after those already queued; `done` learns whether they were written.
  // `deadline`: they must be written within the write time-out.
  void send(std::string bytes, bool deadline, std::function<void(bool ok)> done) {
    if (closed_) return done(false);
    out_.push_back(Outgoing{std::move(bytes), deadline, std::move(done)});
    if (!writing_) writeNext();
  }

  void writeNext() {
    writing_ = true;
    Outgoing& next = out_.front();
    const unsigned gen = next.deadline ? arm(Clock::now() + s_.opts.writeTimeout + atMinimumRate(next.bytes.size())) : 0;
    asio::async_write(sock_, asio::buffer(next.bytes),
                      [self = shared_from_this(), gen](const boost::system::error_code& ec, std::size_t) {
                        self->writing_ = false;
                        Outgoing done = std::move(self->out_.front());
                        self->out_.pop_front();
                        if (done.deadline) self->disarm(gen);
                        if (ec || self->closed_) {
                          auto rest = std::move(self->out_);
                          self->out_.clear();
                          if (ec) self->hangUp();
                          done.done(!ec);
                          for (auto& o : rest) o.done(false);
                          return;
                        }
                        done.done(true);
                        if (!self->out_.empty() && !self->writing_) self->writeNext();
                      });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    releaseBody();
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    timer_.cancel();
    if (watch_) watch_->cancel();
    if (cancel_) {
      // The connection ended under a running request: its work stops.
      auto cancel = std::move(cancel_);
      cancel_ = nullptr;
      cancel();
    }
    // Writes still queued learn that they failed once their operations end; none wait here
    // when nothing is being written.
    if (!writing_) {
      auto rest = std::move(out_);
      out_.clear();
      for (auto& o : rest) o.done(false);
    }
  }

  static constexpr std::size_t kScratch = 16 * 1024;
  Shared& s_;
  tcp::socket sock_;
  const tcp::socket::executor_type exec_;
  asio::steady_timer timer_;
  std::optional<asio::steady_timer> watch_;
  unsigned gen_ = 0;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Clock::time_point bodyStart_;
  std::uint64_t reserved_ = 0;  // this connection's bytes of the body budget
  std::unique_ptr<char[]> scratch_;
  std::size_t drained_ = 0;
  std::string remoteAddr_;
  std::deque<Outgoing> out_;
  bool writing_ = false;
  bool closed_ = false;
  // The request being handled.
  unsigned request_ = 0;
  bool busy_ = false;
  bool answered_ = false;
  bool peerEnded_ = false;
  bool http11_ = true;
  Context::CancelFunc cancel_;
};

class Acceptor {
 public:
  Acceptor(asio::io_context& ioc, tcp::acceptor& acceptor, Shared& shared)
      : ioc_(ioc), acceptor_(acceptor), s_(shared), retry_(ioc) {}

  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return onError(ec);
      if (s_.open.load() >= s_.limits.maxConnections) {
        // Over the cap: closed at once; the listener goes on.
        boost::system::error_code ignored;
        socket.close(ignored);
        return Accept();
      }
      s_.open.fetch_add(1);
      std::make_shared<Connection>(s_, std::move(socket))->Start();
      Accept();
    });
  }

  std::optional<boost::system::error_code> failure;

 private:
  void onError(const boost::system::error_code& ec) {
    namespace err = asio::error;
    if (ec == err::operation_aborted) return;
    if (ec == err::no_descriptors || ec == err::no_buffer_space || ec == err::no_memory ||
        ec.value() == ENFILE) {
      // Out of descriptors or memory for a moment: try again shortly rather than spin.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    if (ec == err::connection_aborted || ec.value() == EPROTO || ec == err::interrupted ||
        ec == err::try_again) {
      return Accept();
    }
    failure = ec;
    ioc_.stop();
  }

  asio::io_context& ioc_;
  tcp::acceptor& acceptor_;
  Shared& s_;
  asio::steady_timer retry_;
};

Result<int> parsePort(const std::string& port) {
  int n = 0;
  const char* b = port.data();
  auto [ptr, ec] = std::from_chars(b, b + port.size(), n);
  if (port.empty() || ec != std::errc() || ptr != b + port.size() || n < 0 || n > 65535) {
    return fail(fmt::format("listen tcp: address {}: invalid port", port));
  }
  return n;
}

bool bindTo(tcp::acceptor& acceptor, const std::string& host, int port) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return false;
  tcp::endpoint ep(address, static_cast<unsigned short>(port));
  acceptor.open(ep.protocol(), ec);
  if (ec) return false;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(ep, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  return true;
}

}  // namespace

ServingLimits ServingLimitsFor(const ListenOptions& opts) {
  const std::size_t cpus = usableCPUs();
  ServingLimits l;
  l.ioThreads = opts.ioThreads != 0 ? opts.ioThreads : std::min<std::size_t>(cpus, 4);
  l.workers = opts.workers != 0 ? opts.workers : 4 * cpus;
  l.queue = opts.queueLimit;
  // Descriptors kept back for what the workers open (platform connections, files).
  const std::size_t reserve = 256 + 4 * l.workers;
  std::size_t cap = opts.maxConnections != 0 ? opts.maxConnections : 10000;
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    if (rl.rlim_max != RLIM_INFINITY) {
      const auto hard = static_cast<std::size_t>(rl.rlim_max);
      cap = std::min(cap, hard > reserve + 64 ? hard - reserve : std::max<std::size_t>(16, hard / 2));
    }
    // The soft limit is raised to fit the cap and the reserve.
    const rlim_t want = static_cast<rlim_t>(cap + reserve);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
      rlimit raised = rl;
      raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(want, rl.rlim_max);
      if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) raised = rl;
      const auto soft = static_cast<std::size_t>(raised.rlim_cur);
      cap = std::min(cap, soft > reserve + 64 ? soft - reserve : std::max<std::size_t>(16, soft / 2));
    }
  }
  l.maxConnections = cap;
  return l;
}

Result<void> ListenAndServe(const App& app, const std::string& host, const std::string& port,
                            const ListenOptions& opts, const std::function<void(int port)>& bound) {
  auto portNumber = parsePort(port);
  if (!portNumber) return fail(portNumber.error());
  const ServingLimits limits = ServingLimitsFor(opts);
  // Declared before the I/O context, so that it outlives every connection the context still holds.
  Shared shared{app, opts, limits, WorkerPool(limits.workers, limits.queue), {}, {}};
  asio::io_context ioc(static_cast<int>(limits.ioThreads));
  tcp::acceptor acceptor(ioc);
  if (!bindTo(acceptor, host, *portNumber) && !(host == "::" && bindTo(acceptor, "0.0.0.0", *portNumber))) {
    if (*portNumber == 0) return fail(fmt::format("listen tcp {}:{}: bind failed", host, port));
    return fail(fmt::format("listen tcp {}:{}: bind: address already in use or not available", host, port));
  }
  const int p = acceptor.local_endpoint().port();
  Acceptor accept(ioc, acceptor, shared);
  // The notice comes before the listening, so that a client that can connect finds it printed.
  fmt::print("⇨ http server started on {}\n", fmt::format("[::]:{}", p));
  std::fflush(stdout);
  boost::system::error_code ec;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("listen tcp {}:{}: {}", host, port, ec.message()));
  accept.Accept();
  if (bound) bound(p);

  auto runLoop = [&ioc] {
    while (true) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        log::Error(Context::Background(), "HTTP connection failure", log::String("error", e.what()));
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < limits.ioThreads; ++i) threads.emplace_back(runLoop);
  runLoop();
  for (auto& t : threads) t.join();
  // The workers end before the context goes: none waits on a write that can no longer happen.
  shared.stopped = true;
  shared.pool.Stop();
  if (accept.failure) return fail(fmt::format("accept failed: {}", accept.failure->message()));
  return fail("accept failed: the listener stopped");
}

}  // namespace tess::cli::server
