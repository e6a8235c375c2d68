/*
 * Turns the verbose count or the LOG_LEVEL text into a threshold, builds the chain of log handlers
 * for it and makes that chain the process default. InitLogger drives the rest: it asks Threshold
 * for the level, which turns to the environment only when no verbose flag was given. The shared
 * state is one atomic flag that the process writer reads on each write, so a handler already
 * installed follows a later switch to standard error.
 */
#include "cli/logs/logs.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "servicekit/tracing.hpp"

namespace tess::cli::logs {

namespace log = servicekit::log;

namespace {

std::atomic<bool> toStderr{false};

// Writes to standard output, or to standard error while SetOutputToStderr is on.
class ProcessWriter final : public log::Writer {
 public:
  void Write(std::string_view text) override {
    (toStderr.load(std::memory_order_acquire) ? log::StderrWriter() : log::StdoutWriter())->Write(text);
  }
};

std::string_view trimBlanks(std::string_view s) {
  // The cast matters because std::isspace is undefined for a negative char, which a byte above 127
  // can be.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Level ParseLogLevelValue(std::optional<std::string_view> value, const std::function<void(std::string_view)>& warn) {
  if (!value) return log::LevelError;
  std::string_view trimmed = trimBlanks(*value);
  if (trimmed.empty()) return log::LevelError;
  std::string upper(trimmed);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "DEBUG") return log::LevelDebug;
  if (upper == "INFO") return log::LevelInfo;
  if (upper == "WARN" || upper == "WARNING") return log::LevelWarn;
  if (upper == "ERROR") return log::LevelError;
  if (warn) {
    // Quotes the trimmed text, not the upper-cased copy, so the user sees the value as typed.
    warn(fmt::format("WARNING: Unknown LOG_LEVEL {}. Expected one of DEBUG, INFO, WARN, WARNING, ERROR. "
                     "Defaulting to ERROR.\n",
                     log::Quote(trimmed)));
  }
  return log::LevelError;
}

Level ParseLogLevel() {
  const char* v = std::getenv("LOG_LEVEL");
  // A null pointer must become nullopt first, since building a string_view from null is undefined.
  return ParseLogLevelValue(v ? std::optional<std::string_view>(v) : std::nullopt,
                            [](std::string_view text) { log::StderrWriter()->Write(text); });
}

Level Threshold(int verbose) {
  // Each -v lowers the threshold by one step; beyond a few hundred steps everything passes
  // anyway, so the count is capped to keep the arithmetic in range.
  if (verbose >= 1) return log::LevelError - 4 * std::min(verbose, 1 << 20);
  return ParseLogLevel();
}

std::function<void()> InitLogger(const LoggerOptions& opts) {
  Level threshold = Threshold(opts.verbose);
  log::WriterPtr out = opts.out ? opts.out : ProcessOutput();
  auto text = log::NewTextHandler(std::move(out), log::TextHandlerOptions{threshold});
  auto printing = log::NewContextPrintingHandler(std::move(text));
  printing->AddAttributeProvidersFromKeys({servicekit::tracing::SpanIDKey(), servicekit::tracing::TraceIDKey()});
  log::HandlerPtr installed = printing;
  std::function<void()> flush;
  if (opts.remote) {
    RemoteHandler remote = opts.remote(threshold);
    // The remote handler sits beside the context printer, not inside it, so its records do not
    // carry the ids added there.
    if (remote.handler) installed = log::NewFanoutHandler({installed, remote.handler});
    // The flush is passed on even when the factory gave no handler.
    flush = std::move(remote.flush);
  }
  log::SetDefault(log::Logger(std::move(installed)));
  return flush;
}

void SetOutputToStderr(bool on) { toStderr.store(on, std::memory_order_release); }

bool OutputIsStderr() { return toStderr.load(std::memory_order_acquire); }

log::WriterPtr ProcessOutput() {
  static const log::WriterPtr w = std::make_shared<ProcessWriter>();
  return w;
}

}  // namespace tess::cli::logs
