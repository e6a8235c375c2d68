#pragma once
// The legacy document module's error records: the platform's record templates instantiated
// with the legacy trace context, so they read like the platform's `Error` and `ApiError` but are
// types of their own; nothing converts between the two generations.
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
#include "platform/errors/records.hpp"
#include "servicekit/tracing.hpp"

namespace tess::pdflegacy::errors {

using LegacyTraceContext = servicekit::tracing::legacy::TraceContext;

inline constexpr std::string_view CodeFailedToLockDocument = "failed_to_lock_document";
inline constexpr std::string_view CodeUnknownError = "unknown_error";

using Error = platform::errors::BasicError<LegacyTraceContext>;
using ApiError = platform::errors::BasicApiError<LegacyTraceContext, false>;
using platform::errors::ErrorMapping;

// 401 -> "unauthorized", 403 -> "forbidden" (by the status of the first legacy ApiError in the
// chain); otherwise the mapping's result when it gives one, else "unknown_error". The given
// error is the cause; the context's legacy trace is copied.
Err HandleAPIError(const Context& ctx, const Err& err, const ErrorMapping& mapping = {});

// An `Error` with the context's legacy trace (the empty one when it holds none).
Err NewError(const Context& ctx, std::string_view code, std::string_view message,
             std::optional<Err> cause = std::nullopt);

// Nothing for a status below 400. Otherwise an ApiError with the body's "message" and a code
// from the status ("invalid_jurisdiction" for 400 with exactly "invalid jurisdiction",
// "unauthorized", "not_found", "conflict", else "unknown_error"), or the plain error
// "error response from the server status: N, body: ..." when the body is not a JSON object
// whose "message" (when present) is text.
std::optional<Err> statusCodeToError(const Context& ctx, const net::Response& resp);

}  // namespace tess::pdflegacy::errors
