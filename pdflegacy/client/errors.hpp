#pragma once
// The legacy document module's error records. They read like the platform's `Error` and
// `ApiError` but are types of their own that carry the legacy trace context; nothing converts
// between the two generations.
//
//   Error text:    "<traceparent> code: message" [+ " caused by " + cause text]
//   ApiError text: "<traceparent> code: message status=N"

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "servicekit/tracing.hpp"

namespace tess::pdflegacy::client {

using LegacyTraceContext = servicekit::tracing::legacy::TraceContext;

inline constexpr std::string_view CodeFailedToLockDocument = "failed_to_lock_document";
inline constexpr std::string_view CodeUnknownError = "unknown_error";

struct Error {
  std::string Code;
  std::string Message;
  LegacyTraceContext Trace;
  std::optional<Err> CauseErr;

  std::string Text() const;
  // {"error_code", "message", "trace" [, "cause"]}.
  json::Json ToJson() const;
  const Err* Cause() const { return CauseErr ? &*CauseErr : nullptr; }
};

struct ApiError {
  int StatusCode = 0;
  std::string Message;
  std::string Code;
  LegacyTraceContext Trace;

  std::string Text() const;
};

// An `Error` with the context's legacy trace (the empty one when it holds none).
Err NewError(const Context& ctx, std::string_view code, std::string_view message,
             std::optional<Err> cause = std::nullopt);

// Nothing for a status below 400. Otherwise an ApiError with the body's "message" and a code
// from the status ("invalid_jurisdiction" for 400 with exactly "invalid jurisdiction",
// "unauthorized", "not_found", "conflict", else "unknown_error"), or the plain error
// "error response from the server status: N, body: ..." when the body is not a JSON object
// whose "message" (when present) is text.
std::optional<Err> statusCodeToError(const Context& ctx, const net::Response& resp);

}  // namespace tess::pdflegacy::client
