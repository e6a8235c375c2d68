/*
 * Turns a body that the HTTP client pushes into one that a caller pulls. OpenReply runs the
 * transfer on its own thread, whose sink queues chunks in a shared Pipe; replyStream::Read takes
 * them out under the same mutex. The sink blocks while the queue is full, so a slow reader slows
 * the transfer. A reply that is not streamed bypasses the queue and is handed back whole.
 */
#include "cli/api/stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace tess::cli::api {

Result<std::string> ByteStream::ReadAll() {
  std::string out;
  // Must not have size zero: Read answers 0 for an empty buffer, which the loop would take for the
  // end.
  char buf[64 * 1024];
  while (true) {
    auto n = Read(buf);
    // The bytes gathered so far are dropped with the failure; call Read directly to keep them.
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

namespace {

class stringStream final : public ByteStream {
 public:
  explicit stringStream(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    // pos_ never passes data_.size(), so the subtraction cannot wrap. Ten bytes read through a
    // 4-byte buffer come as 4, 4, 2 and then 0.
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Result<void> Close() override {
    pos_ = data_.size();
    return {};
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// The hand-over between the transfer task and the reader.
struct Pipe {
  static constexpr std::size_t kLimit = 1 << 20;  // bytes held ahead of the reader

  // Guards every member below. The single cv serves the sink, the reader and OpenReply, each with
  // its own condition, which is why wakers use notify_all.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // read position in chunks.front()
  // The unread bytes in chunks: the sum of their sizes less offset.
  std::size_t held = 0;
  bool headIn = false;  // a streamed head arrived
  bool done = false;    // the transfer ended
  bool closed = false;  // the reader closed the stream
  net::Response head;
  std::optional<Result<net::Response>> outcome;
};

class replyStream final : public ByteStream {
 public:
  replyStream(std::shared_ptr<Pipe> pipe, Context::CancelFunc cancel, std::jthread task)
      : pipe_(std::move(pipe)), cancel_(std::move(cancel)), task_(std::move(task)) {}
  ~replyStream() override { (void)Close(); }

  Result<std::size_t> Read(std::span<char> buf) override {
    if (buf.empty()) return std::size_t{0};
    std::unique_lock lk(pipe_->mu);
    pipe_->cv.wait(lk, [&] { return pipe_->closed || !pipe_->chunks.empty() || pipe_->done; });
    if (pipe_->closed) return std::size_t{0};
    if (pipe_->chunks.empty()) {
      // The transfer ended: cleanly, or with the failure that stopped it.
      if (pipe_->outcome && !*pipe_->outcome) return fail(pipe_->outcome->error());
      return std::size_t{0};
    }
    std::string& front = pipe_->chunks.front();
    // A chunk may outlast several reads. With 10 bytes and a 4-byte buffer, offset goes to 4, then
    // 8; the third read takes 2 and drops the chunk.
    std::size_t n = std::min(buf.size(), front.size() - pipe_->offset);
    std::memcpy(buf.data(), front.data() + pipe_->offset, n);
    pipe_->offset += n;
    pipe_->held -= n;
    if (pipe_->offset == front.size()) {
      pipe_->chunks.pop_front();
      pipe_->offset = 0;
    }
    lk.unlock();
    pipe_->cv.notify_all();
    return n;
  }

  Result<void> Close() override {
    {
      std::lock_guard lk(pipe_->mu);
      // Makes a second Close harmless, including the one from the destructor.
      if (pipe_->closed) return {};
      pipe_->closed = true;
      pipe_->chunks.clear();
      pipe_->held = 0;
    }
    pipe_->cv.notify_all();
    if (cancel_) cancel_();
    // The order counts. Setting closed and notifying frees a sink waiting for room, cancelling
    // stops a transfer waiting elsewhere, and only then can the join finish. It runs without the
    // lock, since the task needs mu to store its outcome.
    if (task_.joinable()) task_.join();
    return {};
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  Context::CancelFunc cancel_;
  std::jthread task_;
};

}  // namespace

ByteStreamPtr StringStream(std::string data) { return std::make_unique<stringStream>(std::move(data)); }

namespace detail {

Result<OpenedReply> OpenReply(const net::Client& client, net::Request req,
                              std::function<bool(const net::Response&)> wantStream) {
  auto pipe = std::make_shared<Pipe>();
  auto [ctx, cancel] = req.ctx.WithCancel();
  req.ctx = ctx;
  req.stream = [pipe, wantStream](const net::Response& head) -> net::BodySink {
    if (!wantStream(head)) return {};  // buffered (an error reply, a redirect on the way)
    {
      std::lock_guard lk(pipe->mu);
      pipe->head = head;
      pipe->headIn = true;
    }
    pipe->cv.notify_all();
    return [pipe](std::string_view chunk) -> Result<void> {
      std::unique_lock lk(pipe->mu);
      // The limit is tested before the chunk is added, so one chunk may overshoot it: 1,048,575
      // bytes held plus a 16,384-byte chunk gives 1,064,959.
      pipe->cv.wait(lk, [&] { return pipe->closed || pipe->held < Pipe::kLimit; });
      if (pipe->closed) return fail("stream closed");
      pipe->chunks.emplace_back(chunk);
      pipe->held += chunk.size();
      lk.unlock();
      pipe->cv.notify_all();
      return {};
    };
  };
  // The task owns copies of the pipe pointer and the client, because a streamed transfer goes on
  // after OpenReply has returned.
  std::jthread task([pipe, client, req = std::move(req)]() mutable {
    auto r = client.Do(std::move(req));
    {
      std::lock_guard lk(pipe->mu);
      pipe->outcome = std::move(r);
      pipe->done = true;
    }
    pipe->cv.notify_all();
  });

  std::unique_lock lk(pipe->mu);
  pipe->cv.wait(lk, [&] { return pipe->headIn || pipe->done; });
  // Tested before done, as a short transfer may have set both by now; its body then sits in the
  // queue and must go through the stream.
  if (pipe->headIn) {
    OpenedReply out{pipe->head, nullptr};
    lk.unlock();
    out.body = std::make_unique<replyStream>(pipe, cancel, std::move(task));
    return out;
  }
  // Not streamed: the transfer has ended and the whole reply is in.
  auto outcome = std::move(*pipe->outcome);
  lk.unlock();
  task.join();
  cancel();
  if (!outcome) return fail(outcome.error());
  return OpenedReply{std::move(*outcome), nullptr};
}

}  // namespace detail
}  // namespace tess::cli::api
