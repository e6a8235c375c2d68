#pragma once
// Structured logging: levels, attributes, records, handlers and the process-wide logger.
//
// A Logger hands Records to a Handler. The handlers here are the key=value text handler, the
// ContextPrintingHandler that appends values of the record's Context (the trace ids), a
// fan-out over several handlers and a handler that offers copies of records to a bounded
// queue (remote log shipping reads that queue on its own task).
//
// The process-wide default logger is replaceable (SetDefault) and safe to use from any thread.
// Before the first SetDefault it writes "LEVEL msg key=value..." lines through the standard
// line logger (PrintLine) to standard error; SetDefault also bridges the standard line logger
// into the new logger, so each PrintLine becomes an INFO record with an empty context.
//
// Checking a disabled level costs one atomic load and a comparison; attributes that are
// expensive to build can be guarded with Enabled().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tess::servicekit::log {

// Levels are integers; a record passes a threshold when its level is at or above it.
using Level = int;
inline constexpr Level LevelDebug = -4;
inline constexpr Level LevelInfo = 0;
inline constexpr Level LevelWarn = 4;
inline constexpr Level LevelError = 8;

// "DEBUG", "INFO", "WARN", "ERROR"; other levels as the nearest named level below with the
// signed offset: 2 -> "INFO+2", -8 -> "DEBUG-4".
std::string LevelString(Level level);

struct Attr;

// The value of an attribute. The default value is absent (printed "<nil>").
class Value {
 public:
  enum class Kind { Absent, String, Int, Uint, Float, Bool, Duration, Time, Error, Json, Group };
  using TimePoint = std::chrono::system_clock::time_point;

  Value() = default;
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(bool v) : v_(v) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long long v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(std::chrono::nanoseconds v) : v_(v) {}
  Value(TimePoint v) : v_(v) {}
  Value(Err v) : v_(std::move(v)) {}
  Value(json::Json v) : v_(std::move(v)) {}
  Value(std::vector<Attr> group);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool absent() const { return kind() == Kind::Absent; }

  // Accessors; each is valid only for its kind.
  const std::string& str() const { return std::get<std::string>(v_); }
  std::int64_t i64() const { return std::get<std::int64_t>(v_); }
  std::uint64_t u64() const { return std::get<std::uint64_t>(v_); }
  double f64() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  std::chrono::nanoseconds duration() const { return std::get<std::chrono::nanoseconds>(v_); }
  TimePoint time() const { return std::get<TimePoint>(v_); }
  const Err& error() const { return std::get<Err>(v_); }
  const json::Json& json() const { return std::get<json::Json>(v_); }
  const std::vector<Attr>& group() const { return std::get<std::vector<Attr>>(v_); }

 private:
  std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool, std::chrono::nanoseconds,
               TimePoint, Err, json::Json, std::vector<Attr>>
      v_;
};

struct Attr {
  std::string key;
  Value value;
};

inline Attr String(std::string key, std::string_view v) { return {std::move(key), Value(v)}; }
inline Attr Int(std::string key, std::int64_t v) { return {std::move(key), Value(static_cast<long long>(v))}; }
inline Attr Uint(std::string key, std::uint64_t v) {
  return {std::move(key), Value(static_cast<unsigned long long>(v))};
}
inline Attr Float(std::string key, double v) { return {std::move(key), Value(v)}; }
inline Attr Bool(std::string key, bool v) { return {std::move(key), Value(v)}; }
inline Attr Duration(std::string key, std::chrono::nanoseconds v) { return {std::move(key), Value(v)}; }
inline Attr Time(std::string key, Value::TimePoint v) { return {std::move(key), Value(v)}; }
// Any other value, as its own JSON form (the text handler prints it compact).
inline Attr Any(std::string key, json::Json v) { return {std::move(key), Value(std::move(v))}; }
inline Attr Group(std::string key, std::vector<Attr> attrs) { return {std::move(key), Value(std::move(attrs))}; }
// An attribute without a value ("<nil>").
inline Attr Nil(std::string key) { return {std::move(key), Value()}; }
// An error under the key "error" (printed as its text).
inline Attr ErrorAttr(Err e) { return {"error", Value(std::move(e))}; }
inline Attr ErrorAttr(std::string key, Err e) { return {std::move(key), Value(std::move(e))}; }

struct Record {
  Value::TimePoint time;
  Level level = LevelInfo;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler;
using HandlerPtr = std::shared_ptr<const Handler>;

// Handlers are immutable once shared; WithAttrs and WithGroup return new handlers.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const Context& ctx, Level level) const = 0;
  virtual Result<void> Handle(const Context& ctx, const Record& record) const = 0;
  virtual HandlerPtr WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual HandlerPtr WithGroup(std::string name) const = 0;
  // The lowest level this handler can ever be enabled for, when it is known independently of
  // the context; lets the default logger skip disabled records with one atomic load.
  virtual std::optional<Level> LowestLevel() const { return std::nullopt; }
};

// Where text lines go. Write receives whole lines (with their line break) and must be safe to
// call from several threads.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view text) = 0;
};
using WriterPtr = std::shared_ptr<Writer>;

// Writes to a stdio stream and flushes after each write.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(std::FILE* f) : f_(f) {}
  void Write(std::string_view text) override;

 private:
  std::mutex mu_;
  std::FILE* f_;
};
WriterPtr StdoutWriter();
WriterPtr StderrWriter();

// Collects what is written (tests).
class StringWriter final : public Writer {
 public:
  void Write(std::string_view text) override;
  std::string Str() const;
  // Returns what was written so far and clears it.
  std::string Take();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Go-style double-quoted text with escapes (\", \\, \n, \t, \xNN for other control bytes and
// invalid UTF-8, \uNNNN for non-printable code points).
std::string Quote(std::string_view s);

// ---- the key=value text handler ----

struct TextHandlerOptions {
  Level level = LevelInfo;  // threshold
};

// One line per record: time=<local RFC 3339 with milliseconds> level=<LEVEL> msg=<message>
// then the attributes (handler attributes first, groups as "group.key"). Values that are
// empty or hold blanks, '=', '"', control characters or non-printable code points are quoted;
// absent values print as <nil>. Writes are serialised by one lock shared by all handlers
// derived from this one.
HandlerPtr NewTextHandler(WriterPtr out, TextHandlerOptions opts = {});

// Appends the key=value form of one record to `line` (no line break). Exposed for tests and
// for handlers that write the same format.
void AppendTextRecord(std::string& line, const Record& record);

// ---- context attributes ----

// A value kept in a Context under `contextKey` (a std::string), printed under the attribute
// name `attrName`.
struct ContextKey {
  std::string attrName;
  std::string contextKey;
};

using AttributeProvider = std::function<std::vector<Attr>(const Context&)>;

// Appends, after each record's own attributes, the attributes of its providers for the
// record's context, in provider order.
class ContextPrintingHandler final : public Handler {
 public:
  explicit ContextPrintingHandler(HandlerPtr next);

  // Appends one provider that adds, for each key in order, the attribute named by the key with
  // the context's text value under it (an absent value when the context has none).
  // Use before the handler is shared.
  ContextPrintingHandler& AddAttributeProvidersFromKeys(std::vector<ContextKey> keys);
  ContextPrintingHandler& AddAttributeProvider(AttributeProvider provider);

  bool Enabled(const Context& ctx, Level level) const override;
  Result<void> Handle(const Context& ctx, const Record& record) const override;
  HandlerPtr WithAttrs(std::vector<Attr> attrs) const override;
  HandlerPtr WithGroup(std::string name) const override;
  std::optional<Level> LowestLevel() const override;

 private:
  ContextPrintingHandler(HandlerPtr next, std::shared_ptr<const std::vector<AttributeProvider>> providers);
  HandlerPtr next_;
  std::shared_ptr<const std::vector<AttributeProvider>> providers_;
};

std::shared_ptr<ContextPrintingHandler> NewContextPrintingHandler(HandlerPtr next);

// ---- fan-out ----

// Enabled when any handler is; each record goes, in order, to every handler enabled for its
// level, each with its own copy. Failures (and exceptions) of the handlers are collected and
// returned joined; the others still run.
HandlerPtr NewFanoutHandler(std::vector<HandlerPtr> handlers);

// ---- queue ----

// A bounded multi-producer queue. TryPush never waits: it refuses when full or closed.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  bool TryPush(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    cv_.notify_one();
    return true;
  }

  enum class PopStatus { Item, Timeout, Closed };
  // Waits until an item is there, the deadline passes or the queue is closed and drained.
  // Items still queued when the queue closes are handed out first.
  PopStatus Pop(T& out, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; })) return PopStatus::Timeout;
    if (items_.empty()) return PopStatus::Closed;
    out = std::move(items_.front());
    items_.pop_front();
    return PopStatus::Item;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

using RecordQueue = BoundedQueue<Record>;

// Enabled at or above `threshold`; each record is copied with the handler's attributes (from
// WithAttrs, groups as nested Group attributes) followed by the record's own, and offered to
// the queue without waiting. A full or closed queue drops the record; Handle never fails.
HandlerPtr NewQueueHandler(Level threshold, std::shared_ptr<RecordQueue> queue);

// ---- logger ----

class Logger {
 public:
  explicit Logger(HandlerPtr handler);

  const HandlerPtr& GetHandler() const { return handler_; }
  bool Enabled(const Context& ctx, Level level) const { return handler_->Enabled(ctx, level); }

  // Builds the record (time now) and hands it to the handler when the level is enabled.
  // Handler failures are ignored.
  void Log(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;

  template <typename... A>
  void Debug(const Context& ctx, std::string_view msg, A&&... attrs) const {
    logv(ctx, LevelDebug, msg, std::forward<A>(attrs)...);
  }
  template <typename... A>
  void Info(const Context& ctx, std::string_view msg, A&&... attrs) const {
    logv(ctx, LevelInfo, msg, std::forward<A>(attrs)...);
  }
  template <typename... A>
  void Warn(const Context& ctx, std::string_view msg, A&&... attrs) const {
    logv(ctx, LevelWarn, msg, std::forward<A>(attrs)...);
  }
  template <typename... A>
  void Error(const Context& ctx, std::string_view msg, A&&... attrs) const {
    logv(ctx, LevelError, msg, std::forward<A>(attrs)...);
  }

  Logger With(std::vector<Attr> attrs) const { return Logger(handler_->WithAttrs(std::move(attrs))); }
  Logger WithGroup(std::string name) const { return Logger(handler_->WithGroup(std::move(name))); }

 private:
  template <typename... A>
  void logv(const Context& ctx, Level level, std::string_view msg, A&&... attrs) const {
    if (!handler_->Enabled(ctx, level)) return;
    std::vector<Attr> v;
    v.reserve(sizeof...(A));
    (v.push_back(Attr(std::forward<A>(attrs))), ...);
    Log(ctx, level, msg, std::move(v));
  }
  HandlerPtr handler_;
};

// The process-wide default logger.
Logger Default();
// Replaces the default logger and bridges the standard line logger into it.
void SetDefault(Logger logger);
// Puts back the initial default logger and ends the bridge (tests).
void ResetDefault();

namespace detail {
// The default handler's LowestLevel(), or the lowest int when unknown.
extern std::atomic<Level> defaultLowestLevel;
inline bool mayBeEnabled(Level level) { return level >= defaultLowestLevel.load(std::memory_order_relaxed); }
}  // namespace detail

// Logging through the default logger. A level below the default handler's lowest level returns
// before anything else is done.
template <typename... A>
void Debug(const Context& ctx, std::string_view msg, A&&... attrs) {
  if (detail::mayBeEnabled(LevelDebug)) Default().Debug(ctx, msg, std::forward<A>(attrs)...);
}
template <typename... A>
void Info(const Context& ctx, std::string_view msg, A&&... attrs) {
  if (detail::mayBeEnabled(LevelInfo)) Default().Info(ctx, msg, std::forward<A>(attrs)...);
}
template <typename... A>
void Warn(const Context& ctx, std::string_view msg, A&&... attrs) {
  if (detail::mayBeEnabled(LevelWarn)) Default().Warn(ctx, msg, std::forward<A>(attrs)...);
}
template <typename... A>
void Error(const Context& ctx, std::string_view msg, A&&... attrs) {
  if (detail::mayBeEnabled(LevelError)) Default().Error(ctx, msg, std::forward<A>(attrs)...);
}
inline bool Enabled(const Context& ctx, Level level) {
  return detail::mayBeEnabled(level) && Default().Enabled(ctx, level);
}

// ---- the standard line logger ----

// Writes one line. Before SetDefault: to the line output (standard error) behind the local date
// and time, "2006/01/02 15:04:05 ". Afterwards: an INFO record of the default logger with an
// empty context and `line` (without a trailing line break) as message.
void PrintLine(std::string_view line);
// Where lines go before the bridge (standard error by default; tests replace it).
void SetLineOutput(WriterPtr out);

}  // namespace tess::servicekit::log
