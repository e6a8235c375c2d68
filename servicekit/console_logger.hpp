#pragma once
// The legacy console logger of the shared library, used by the claim validation, the legacy
// document client and the document write lock. Each call writes one line through the standard
// line logger (log::PrintLine): the tag "[DEBUG]", "[INFO]", "[WARN]" or "[ERROR]", a blank, and
// the values in square brackets separated by blanks, e.g. "[DEBUG] [fetching claims 3]".
// Once the process logger is set up such a line becomes an INFO record of it; before that it
// goes to standard error behind a date and time prefix.
//
// The process-wide instance (Instance()) has the minimum level 3 and lets every level through.

#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.hpp"

namespace tess::servicekit::log::legacy {

// 0 (errors only) to 3 (everything).
using MinLogLevel = unsigned;

// The values of one call, each already formatted.
using Values = std::vector<std::string>;

// What Fatal and Fatalf raise: an unexpected internal failure that unwinds to the caller's
// top-level recovery.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(const Values& values) const = 0;
  // The f-forms receive the formatted text as their single value.
  virtual void Debugf(std::string text) const = 0;
  virtual void Error(const Values& values) const = 0;
  virtual void Errorf(std::string text) const = 0;
  // Writes nothing and throws FatalError with the values' text.
  [[noreturn]] virtual void Fatal(const Values& values) const = 0;
  [[noreturn]] virtual void Fatalf(std::string text) const = 0;
  virtual void Info(const Values& values) const = 0;
  virtual void Infof(std::string text) const = 0;
  virtual void Warn(const Values& values) const = 0;
  virtual void Warnf(std::string text) const = 0;
};

// Debug writes when the minimum level is at least 3, Info at least 2, Warn at least 1,
// Error always.
class ConsoleLogger final : public Logger {
 public:
  explicit ConsoleLogger(MinLogLevel minLogLevel) : minLogLevel_(minLogLevel) {}
  void Debug(const Values& values) const override;
  void Debugf(std::string text) const override;
  void Error(const Values& values) const override;
  void Errorf(std::string text) const override;
  [[noreturn]] void Fatal(const Values& values) const override;
  [[noreturn]] void Fatalf(std::string text) const override;
  void Info(const Values& values) const override;
  void Infof(std::string text) const override;
  void Warn(const Values& values) const override;
  void Warnf(std::string text) const override;

 private:
  MinLogLevel minLogLevel_;
};

// The process-wide instance (minimum level 3).
const Logger& Instance();

// The line of one call: "<tag> [v1 v2 ...]".
std::string FormatLine(std::string_view tag, const Values& values);

// The text description of a context, as the context forms print it: "context.Background", or
// "context.Background.WithTrace(<traceparent>)" when it holds a trace of either generation.
std::string ContextString(const Context& ctx);

namespace detail {
template <typename T>
std::string one(const T& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Context>)
    return ContextString(v);
  else
    return fmt::format("{}", v);
}
template <typename... A>
Values values(const A&... v) {
  return Values{one(v)...};
}
}  // namespace detail

// Convenience forms on the process-wide instance. Values are formatted with fmt "{}" (a
// Context prints as ContextString). The f-forms take fmt format strings; with no values the
// format is used unchanged.
template <typename... A>
void Debug(const A&... v) { Instance().Debug(detail::values(v...)); }
template <typename... A>
void Info(const A&... v) { Instance().Info(detail::values(v...)); }
template <typename... A>
void Warn(const A&... v) { Instance().Warn(detail::values(v...)); }
template <typename... A>
void Error(const A&... v) { Instance().Error(detail::values(v...)); }
template <typename... A>
[[noreturn]] void Fatal(const A&... v) {
  Instance().Fatal(detail::values(v...));
  std::unreachable();
}

inline void Debugf(std::string_view format) { Instance().Debugf(std::string(format)); }
inline void Infof(std::string_view format) { Instance().Infof(std::string(format)); }
inline void Warnf(std::string_view format) { Instance().Warnf(std::string(format)); }
inline void Errorf(std::string_view format) { Instance().Errorf(std::string(format)); }
[[noreturn]] inline void Fatalf(std::string_view format) {
  Instance().Fatalf(std::string(format));
  std::unreachable();
}
template <typename A0, typename... A>
void Debugf(fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {
  Instance().Debugf(fmt::format(f, std::forward<A0>(a0), std::forward<A>(a)...));
}
template <typename A0, typename... A>
void Infof(fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {
  Instance().Infof(fmt::format(f, std::forward<A0>(a0), std::forward<A>(a)...));
}
template <typename A0, typename... A>
void Warnf(fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {
  Instance().Warnf(fmt::format(f, std::forward<A0>(a0), std::forward<A>(a)...));
}
template <typename A0, typename... A>
void Errorf(fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {
  Instance().Errorf(fmt::format(f, std::forward<A0>(a0), std::forward<A>(a)...));
}
template <typename A0, typename... A>
[[noreturn]] void Fatalf(fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {
  Instance().Fatalf(fmt::format(f, std::forward<A0>(a0), std::forward<A>(a)...));
  std::unreachable();
}

// Context forms: the context is the first value; the f-forms print "<context> " before the
// formatted text.
template <typename... A>
void DebugCtx(const Context& ctx, const A&... v) { Instance().Debug(detail::values(ctx, v...)); }
template <typename... A>
void InfoCtx(const Context& ctx, const A&... v) { Instance().Info(detail::values(ctx, v...)); }
template <typename... A>
void WarnCtx(const Context& ctx, const A&... v) { Instance().Warn(detail::values(ctx, v...)); }
template <typename... A>
void ErrorCtx(const Context& ctx, const A&... v) { Instance().Error(detail::values(ctx, v...)); }
template <typename... A>
void DebugfCtx(const Context& ctx, fmt::format_string<A...> f, A&&... a) {
  Instance().Debugf(ContextString(ctx) + " " + fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void InfofCtx(const Context& ctx, fmt::format_string<A...> f, A&&... a) {
  Instance().Infof(ContextString(ctx) + " " + fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void WarnfCtx(const Context& ctx, fmt::format_string<A...> f, A&&... a) {
  Instance().Warnf(ContextString(ctx) + " " + fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void ErrorfCtx(const Context& ctx, fmt::format_string<A...> f, A&&... a) {
  Instance().Errorf(ContextString(ctx) + " " + fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
[[noreturn]] void FatalfCtx(const Context& ctx, fmt::format_string<A...> f, A&&... a) {
  Instance().Fatalf(ContextString(ctx) + " " + fmt::format(f, std::forward<A>(a)...));
  std::unreachable();
}

}  // namespace tess::servicekit::log::legacy
