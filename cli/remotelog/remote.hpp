#pragma once
// Remote log shipping: with --remote-logging every record that passes the process logger's
// threshold is also sent to the platform (POST <ApiURL>/metric/logs) in batches. The logging call
// never waits for the network: the handler offers a copy of each record to a bounded queue
// (twice the batch size; a full queue drops the record) and one background task uploads when the
// batch is full, when no record has arrived for a whole flush interval, and at exit.
//
// Records kept back after failed uploads are capped (the oldest are dropped, with one WARN line
// saying how many), so a platform that is down cannot exhaust memory. Attributes whose key names
// a secret (authorization, password, token, ...) are shipped as "[redacted]".

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/logs/logs.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::remotelog {

struct RemoteLoggerOptions {
  std::int64_t BatchSize = 100;
  std::chrono::nanoseconds ForceFlushInterval{std::chrono::minutes(1)};
  std::chrono::nanoseconds RequestTimeout{std::chrono::minutes(1)};
  std::string AuthHeader;
  std::string APIUrl;
  // Most records kept for a later upload after failed sends; 0: ten batches.
  std::size_t MaxKeptRecords = 0;
};

// "remote-logging-batch-size must be at least 1" for a batch size below 1.
Result<void> ValidateOptions(const RemoteLoggerOptions& opts);

// Starts the background task; returns the handler and the exit flush.
Result<logs::RemoteHandler> CreateRemoteLogger(servicekit::log::Level threshold, RemoteLoggerOptions opts);

// The options from the process-wide flags and configuration.
RemoteLoggerOptions OptionsFromSettings();
// A factory for the process logger set-up: CreateRemoteLogger with OptionsFromSettings(). Invalid
// options give no remote handler; FlagError() then reports them.
logs::RemoteHandlerFactory Factory();
// The refusal of the remote-logging flags read by the last Factory() call, if any.
Result<void> FlagError();

// One record as uploaded: {"time", "level", "message", "args"}.
json::Json RecordJSON(const servicekit::log::Record& record);

}  // namespace tess::cli::remotelog
