/*
 * Sends a log line to the installed sink or, when there is none, to the process logger with the
 * level and attributes converted. A mutex guards the one shared sink pointer.
 */
#include "pdf/reader/log.hpp"

#include <memory>
#include <mutex>

#include "servicekit/log.hpp"

namespace tess::pdf::reader {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const LogSink>& sinkSlot() {
  static std::shared_ptr<const LogSink> s;
  return s;
}
}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

void Log(const Context& ctx, LogLevel level, std::string_view msg, const LogAttrs& attrs) {
  // The pointer is copied under the lock and called after its release. A sink may thus log or
  // replace itself without deadlock, and a replaced sink lives until its running calls return.
  std::shared_ptr<const LogSink> s;
  {
    std::lock_guard lock(sinkMutex());
    s = sinkSlot();
  }
  if (s) {
    (*s)(ctx, level, msg, attrs);
    return;
  }
  namespace sl = servicekit::log;
  sl::Level l = level == LogLevel::Debug  ? sl::LevelDebug
                : level == LogLevel::Info ? sl::LevelInfo
                : level == LogLevel::Warn ? sl::LevelWarn
                                          : sl::LevelError;
  if (!sl::Enabled(ctx, l)) return;
  std::vector<sl::Attr> out;
  out.reserve(attrs.size());
  for (const auto& [k, v] : attrs) out.push_back(sl::String(k, v));
  sl::Default().Log(ctx, l, msg, std::move(out));
}

}  // namespace tess::pdf::reader
