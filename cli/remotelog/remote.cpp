/*
 * Ships log records to the platform from one background thread. The handler made by
 * CreateRemoteLogger feeds a bounded queue, remoteLogger::Run moves records from it into buffer_,
 * and flush turns the buffer into one JSON upload. Once the thread runs, only it touches buffer_
 * and lastError_, so they need no lock; the queue is where the threads meet. Shipper::Stop closes
 * the queue, which makes Run flush a last time and return, and then joins the thread. Factory
 * leaves a refusal of the options behind flagMu for FlagError to read.
 */
#include "cli/remotelog/remote.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/time.hpp"
#include "cli/config/config.hpp"
#include "net/client.hpp"
#include "net/url.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::remotelog {

namespace log = servicekit::log;

namespace {

// Compares the whole key, ignoring ASCII case: "Authorization" matches, "token_count" does not.
bool secretKey(std::string_view key) {
  static const std::set<std::string, std::less<>> keys = {
      "authorization", "auth_header", "password", "secret", "client_secret", "token", "access_token",
      "subject_token", "api_key", "apikey", "api-key", "x-api-key"};
  std::string lower(key);
  // std::tolower is undefined for negative char values, hence the step through unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return keys.contains(lower);
}

std::string rfc3339(log::Value::TimePoint tp) { return Time::FromSys(tp).Format(); }

// The value's JSON form; nullopt leaves the attribute out.
std::optional<json::Json> valueJSON(const log::Value& v);

void addAttrs(json::Json& obj, const std::vector<log::Attr>& attrs) {
  for (const auto& a : attrs) {
    if (a.key.empty() || a.value.absent()) continue;
    // Tested before the value is converted, so a group under a secret key is replaced whole and
    // its members stay out of the JSON.
    if (secretKey(a.key)) {
      obj[a.key] = "[redacted]";
      continue;
    }
    auto j = valueJSON(a.value);
    if (!j) continue;
    obj[a.key] = std::move(*j);  // a later value of the same key wins
  }
}

std::optional<json::Json> valueJSON(const log::Value& v) {
  using K = log::Value::Kind;
  switch (v.kind()) {
    case K::Absent: return std::nullopt;
    case K::String: return json::Json(v.str());
    case K::Int: return json::Json(v.i64());
    case K::Uint: return json::Json(v.u64());
    case K::Float: return json::Json(v.f64());
    case K::Bool: return json::Json(v.boolean());
    // Sent as a count of nanoseconds: 1500ms becomes 1500000000.
    case K::Duration: return json::Json(static_cast<std::int64_t>(v.duration().count()));
    case K::Time: return json::Json(rfc3339(v.time()));
    case K::Error: return v.error().toJson();
    case K::Json: return v.json();
    case K::Group: {
      json::Json g = json::Json::object();
      addAttrs(g, v.group());
      // A group whose members were all left out is itself left out, rather than sent as {}.
      if (g.empty()) return std::nullopt;
      return g;
    }
  }
  return std::nullopt;
}

enum class lastErrorType { none = 0, encoding = 1, request = 2, sending = 3, status = 4 };

class remoteLogger {
 public:
  remoteLogger(const RemoteLoggerOptions& o, std::shared_ptr<log::RecordQueue> queue)
      : batchSize_(static_cast<std::size_t>(o.BatchSize)),
        maxKept_(o.MaxKeptRecords != 0 ? o.MaxKeptRecords : 10 * static_cast<std::size_t>(o.BatchSize)),
        interval_(o.ForceFlushInterval),
        client_(net::DefaultTransport(), {.timeout = o.RequestTimeout, .followRedirects = true, .maxRedirects = 10}),
        authHeader_(o.AuthHeader),
        apiUrl_(o.APIUrl),
        queue_(std::move(queue)) {}

  void Run() {
    auto deadline = SteadyAfter(interval_);
    while (true) {
      log::Record r;
      switch (queue_->Pop(r, deadline)) {
        case log::RecordQueue::PopStatus::Item:
          buffer_.push_back(std::move(r));
          // The buffer can hold more than a batch after failed uploads. With a batch of 2 and 2
          // records kept, the next record makes 3 and starts a new attempt at once.
          if (buffer_.size() >= batchSize_) flush();
          break;
        case log::RecordQueue::PopStatus::Timeout:
          flush();
          break;
        case log::RecordQueue::PopStatus::Closed:
          // The task ends whatever this upload's outcome, so records it cannot send are lost.
          flush();
          return;
      }
      deadline = SteadyAfter(interval_);
    }
  }

 private:
  // Logs a failure only when its kind differs from the last one, so an outage gives one line and
  // not one per attempt. A status below 300 resets the kind, and the next failure is reported
  // again.
  void report(lastErrorType kind, std::string_view msg, log::Attr attr) {
    if (lastError_ == kind) return;
    lastError_ = kind;
    log::Error(Context::Background(), msg, std::move(attr));
  }

  void keepAtMostCap() {
    if (buffer_.size() <= maxKept_) return;
    std::size_t drop = buffer_.size() - maxKept_;
    // The oldest records stand at the front: with 4 buffered and a cap of 3, the first one goes.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    log::Warn(Context::Background(), "Dropped remote log records kept after failed uploads",
              log::Uint("dropped", drop));
  }

  void flush() {
    if (buffer_.empty()) return;
    json::Json records = json::Json::array();
    for (const auto& r : buffer_) records.push_back(RecordJSON(r));
    std::string body;
    try {
      // The replace handler substitutes invalid UTF-8 in a record, where the default one would
      // throw.
      body = json::Json{{"records", std::move(records)}}.dump(-1, ' ', false, json::Json::error_handler_t::replace);
    } catch (const std::exception& e) {
      report(lastErrorType::encoding, "Unable to marshal logs", log::ErrorAttr(Err::text(e.what())));
      // Kept records would be encoded again with every later batch and fail it too, so this
      // failure drops them.
      buffer_.clear();
      return;
    }
    auto ctx = servicekit::tracing::UpdateTraceContext(Context::Background());
    net::Request req;
    req.method = "POST";
    req.url = apiUrl_ + "/metric/logs";
    if (!ctx || !net::ParseURL(req.url)) {
      report(lastErrorType::request, "Unable to create send logs request",
             log::ErrorAttr(ctx ? Err::text(fmt::format("invalid logs URL \"{}\"", req.url)) : ctx.error()));
      keepAtMostCap();
      return;
    }
    req.ctx = *ctx;
    req.body = std::move(body);
    if (!authHeader_.empty()) req.headers.Set("Authorization", authHeader_);
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("User-Agent", fmt::format("{}-cli/{}", config::GetBrandName(), config::GetVersion()));
    servicekit::tracing::InjectTracingHeaders(req.ctx, req.headers);
    auto resp = client_.Do(std::move(req));
    if (!resp) {
      report(lastErrorType::sending, "Unable to send logs", log::ErrorAttr(resp.error()));
      keepAtMostCap();
      return;
    }
    if (resp->status < 300)
      lastError_ = lastErrorType::none;
    else
      report(lastErrorType::status, "Unable to send logs", log::String("status", resp->StatusLine()));
    // Any answer ends the batch, a refusal such as 401 included; only a request that could not be
    // built or sent keeps its records.
    buffer_.clear();
  }

  std::size_t batchSize_;
  std::size_t maxKept_;
  std::chrono::nanoseconds interval_;
  net::Client client_;
  std::string authHeader_;
  std::string apiUrl_;
  std::shared_ptr<log::RecordQueue> queue_;
  std::vector<log::Record> buffer_;
  lastErrorType lastError_ = lastErrorType::none;
};

// The background task and its queue; closing the queue ends the task.
struct Shipper {
  std::shared_ptr<log::RecordQueue> queue;
  std::thread task;
  std::once_flag once;
  void Stop() {
    std::call_once(once, [&] {
      // Closing comes before joining: Run returns only on Closed, so the join would otherwise
      // never end.
      queue->Close();
      if (task.joinable()) task.join();
    });
  }
  // A std::thread destroyed while joinable terminates the process, so the task is stopped here if
  // nobody called Stop; after an earlier Stop this does nothing.
  ~Shipper() { Stop(); }
};

std::mutex flagMu;
// Callers hold flagMu for as long as they use the returned reference.
std::optional<Err>& flagError() {
  static std::optional<Err> e;
  return e;
}

}  // namespace

json::Json RecordJSON(const log::Record& r) {
  json::Json args = json::Json::object();
  addAttrs(args, r.attrs);
  return json::Json{{"time", rfc3339(r.time)}, {"level", log::LevelString(r.level)}, {"message", r.message},
                    {"args", std::move(args)}};
}

Result<void> ValidateOptions(const RemoteLoggerOptions& opts) {
  if (opts.BatchSize < 1) return fail("remote-logging-batch-size must be at least 1");
  if (opts.ForceFlushInterval.count() <= 0) return fail("remote-logging-flush-interval must be positive");
  return {};
}

Result<logs::RemoteHandler> CreateRemoteLogger(log::Level threshold, RemoteLoggerOptions opts) {
  if (auto r = ValidateOptions(opts); !r) return fail(r.error());
  auto queue = std::make_shared<log::RecordQueue>(2 * static_cast<std::size_t>(opts.BatchSize));
  auto shipper = std::make_shared<Shipper>();
  shipper->queue = queue;
  auto logger = std::make_shared<remoteLogger>(opts, queue);
  // The thread's own copy of the pointer keeps the logger alive until Run returns.
  shipper->task = std::thread([logger] { logger->Run(); });
  logs::RemoteHandler out;
  out.handler = log::NewQueueHandler(threshold, queue);
  // This closure and its copies own the Shipper. Destroying the last of them closes the queue and
  // joins the task, so the caller must hold on to flush for as long as records are to be shipped.
  out.flush = [shipper] {
    log::Info(Context::Background(), "Flushing logs on exit");
    shipper->Stop();
    log::Info(Context::Background(), "Flushed logs on exit");
  };
  return out;
}

RemoteLoggerOptions OptionsFromSettings() {
  const auto& s = config::Process();
  // MaxKeptRecords stays 0, which means ten batches: 1000 records for a batch size of 100.
  RemoteLoggerOptions o;
  o.BatchSize = s.Flags.RemoteLoggingBatchSize;
  o.ForceFlushInterval = s.Flags.RemoteLoggingFlushInterval;
  o.RequestTimeout = s.Flags.Timeout;
  o.AuthHeader = s.Flags.RemoteLoggingAuthHeader;
  o.APIUrl = s.Current.ApiURL;
  return o;
}

logs::RemoteHandlerFactory Factory() {
  // The settings are read when the factory is called, not when it is made.
  return [](log::Level threshold) -> logs::RemoteHandler {
    auto r = CreateRemoteLogger(threshold, OptionsFromSettings());
    std::lock_guard lk(flagMu);
    if (!r) {
      flagError() = r.error();
      return {};
    }
    flagError().reset();
    return std::move(*r);
  };
}

Result<void> FlagError() {
  std::lock_guard lk(flagMu);
  if (flagError()) return fail(*flagError());
  return {};
}

}  // namespace tess::cli::remotelog
