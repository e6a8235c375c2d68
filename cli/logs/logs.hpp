#pragma once
// The process logger: its threshold from the `verbose` count or LOG_LEVEL, the key=value text
// handler with the trace ids of each record's context, the optional remote handler beside it,
// and the bridge of the legacy console logger into it.
//
// Log lines go to standard output (beside the results), or to standard error after
// SetOutputToStderr() for runs whose standard output carries a document.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "servicekit/log.hpp"

namespace tess::cli::logs {

using servicekit::log::HandlerPtr;
using servicekit::log::Level;

// `verbose` given n >= 1 times: 8 - 4n (WARN, INFO, DEBUG, then lower). Otherwise
// ParseLogLevel().
Level Threshold(int verbose);

// The threshold from the environment variable LOG_LEVEL: blanks trimmed, empty or unset ERROR,
// otherwise DEBUG, INFO, WARN / WARNING, ERROR in any case; any other value writes
// "WARNING: Unknown LOG_LEVEL \"...\". Expected one of DEBUG, INFO, WARN, WARNING, ERROR.
// Defaulting to ERROR.\n" to standard error and gives ERROR.
Level ParseLogLevel();
// The same for a given value (nullopt: unset), the warning handed to `warn`.
Level ParseLogLevelValue(std::optional<std::string_view> value, const std::function<void(std::string_view)>& warn);

// The remote handler of remote log shipping and its exit flush.
struct RemoteHandler {
  HandlerPtr handler;
  std::function<void()> flush;
};
// Builds the remote handler for the threshold (called only when remote logging is on).
using RemoteHandlerFactory = std::function<RemoteHandler(Level threshold)>;

struct LoggerOptions {
  int verbose = 0;              // how often -v / --verbose was given
  RemoteHandlerFactory remote;  // set when remote logging is on
  // Where the text handler writes; null means the process output (see SetOutputToStderr).
  servicekit::log::WriterPtr out;
};

// initLogger: computes the threshold, builds the text handler wrapped in a
// ContextPrintingHandler with "span_id" then "trace_id", adds the remote handler in a fan-out
// when one is given, and installs the result as the process-wide default logger (which also
// bridges the legacy console logger's lines into it as INFO records). Returns the remote exit
// flush to register as a finalizer, or an empty function.
std::function<void()> InitLogger(const LoggerOptions& opts);

// Sends the process logger's lines to standard error instead of standard output (for runs
// whose standard output carries a document). Takes effect at once, before or after
// InitLogger.
void SetOutputToStderr(bool on = true);
bool OutputIsStderr();

// The process output of the logger: standard output, or standard error after
// SetOutputToStderr().
servicekit::log::WriterPtr ProcessOutput();

}  // namespace tess::cli::logs
