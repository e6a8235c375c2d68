#pragma once
// The reader's log lines. They go to the process logger (servicekit/log); a test may install
// a sink of its own in its place.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"

namespace tess::pdf::reader {

enum class LogLevel { Debug, Info, Warn, Error };

using LogAttrs = std::vector<std::pair<std::string, std::string>>;
using LogSink = std::function<void(const Context&, LogLevel, std::string_view msg, const LogAttrs&)>;

// Replaces the sink (thread-safe); an empty function restores the process logger.
void SetLogSink(LogSink sink);
void Log(const Context& ctx, LogLevel level, std::string_view msg, const LogAttrs& attrs = {});

}  // namespace tess::pdf::reader
