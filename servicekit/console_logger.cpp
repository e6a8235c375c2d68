/*
 * Prints tagged lines for the legacy logger, filtered by the threshold given at construction. The
 * variants taking one text wrap it as a single value and pass through the same filter. Errors are
 * printed at every threshold, and fatal messages are thrown instead of printed.
 */
#include "servicekit/console_logger.hpp"

#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::servicekit::log::legacy {

namespace {

std::string joined(const Values& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += values[i];
  }
  return out;
}

}  // namespace

// The values "a" and "b" with tag "[INFO]" give "[INFO] [a b]"; no values give "[INFO] []".
std::string FormatLine(std::string_view tag, const Values& values) {
  std::string line(tag);
  line += " [";
  line += joined(values);
  line.push_back(']');
  return line;
}

void ConsoleLogger::Debug(const Values& values) const {
  // A higher threshold prints more: 3 adds debug lines, 2 stops at info, 1 at warnings.
  if (minLogLevel_ >= 3) PrintLine(FormatLine("[DEBUG]", values));
}
void ConsoleLogger::Debugf(std::string text) const { Debug(Values{std::move(text)}); }

void ConsoleLogger::Info(const Values& values) const {
  if (minLogLevel_ >= 2) PrintLine(FormatLine("[INFO]", values));
}
void ConsoleLogger::Infof(std::string text) const { Info(Values{std::move(text)}); }

void ConsoleLogger::Warn(const Values& values) const {
  if (minLogLevel_ >= 1) PrintLine(FormatLine("[WARN]", values));
}
void ConsoleLogger::Warnf(std::string text) const { Warn(Values{std::move(text)}); }

void ConsoleLogger::Error(const Values& values) const { PrintLine(FormatLine("[ERROR]", values)); }
void ConsoleLogger::Errorf(std::string text) const { Error(Values{std::move(text)}); }

// The exception carries the joined values without tag or brackets.
void ConsoleLogger::Fatal(const Values& values) const { throw FatalError(joined(values)); }
void ConsoleLogger::Fatalf(std::string text) const { throw FatalError(text); }

const Logger& Instance() {
  // Built on first use and shared; 3 lets every level through.
  static const ConsoleLogger logger(3);
  return logger;
}

std::string ContextString(const Context& ctx) {
  std::string out = "context.Background";
  std::string tp = tracing::GetTraceParent(ctx);
  // The legacy trace is consulted only when the current generation has none.
  if (tp.empty()) tp = tracing::legacy::GetTraceParent(ctx);
  if (!tp.empty()) out += ".WithTrace(" + tp + ")";
  return out;
}

}  // namespace tess::servicekit::log::legacy
