#pragma once
// The platform error records shared by every subsystem.
//
// `Error` is the coded error that reaches users (printed as JSON by the shell, returned as the
// body of server-mode errors); `ApiError` is one failed HTTP call to the platform. Both are
// wrapped in tess::Err with Err::of (or NewError / NewApiError) and are found in a chain with
// the Get* functions below.
//
//   Error text:  "<traceparent> code: message" [+ " caused by " + cause text]
//   Error JSON:  {"error_code", "message", "trace": {Version, TraceID, ParentID, Flags}
//                 [, "cause": the cause's own fields, {} for a plain text error]}
//   ApiError text: "<traceparent> code: message status=N"
//   ApiError JSON: {"StatusCode", "Message", "Code", "Trace"}

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/errors/records.hpp"
#include "servicekit/tracing.hpp"

namespace tess::platform::errors {

using TraceContext = servicekit::tracing::TraceContext;

// A snake_case error code.
using ErrorCode = std::string;
// The codes of ApiError.
using ApiErrorCode = std::string;

using Error = BasicError<TraceContext>;
using ApiError = BasicApiError<TraceContext, true>;

// The trace copied into new records: the context's current-generation trace, or the empty one.
TraceContext TraceOf(const Context& ctx);

// An `Error` with the context's trace, wrapped as an Err.
Err NewError(const Context& ctx, std::string_view code, std::string_view message, std::optional<Err> cause = std::nullopt);
// The record itself, for callers that fill it further before wrapping.
Error MakeError(const Context& ctx, std::string_view code, std::string_view message,
                std::optional<Err> cause = std::nullopt);
Err NewApiError(const Context& ctx, int statusCode, std::string_view message, std::string_view code);

// The StatusCode of the first ApiError in the chain, or -1.
int GetStatusCodeFromError(const Err& err);
// The first ApiError in the chain.
std::optional<ApiError> GetApiError(const Err& err);
// The Error when the error value itself is one (no unwrapping).
std::optional<Error> GetError(const Err& err);
// The Code of an error that is itself an Error, else "".
ErrorCode GetErrorCode(const Err& err);
bool IsStatusCode(const Err& err, int status);

// 401 -> "unauthorized", 403 -> "forbidden" (by the status of the first ApiError in the chain);
// otherwise the mapping's result when it gives one, else "unknown_error". The given error is
// the cause; the context's trace is copied.
Err HandleAPIError(const Context& ctx, const Err& err, const ErrorMapping& mapping = {});

// A platform reply as the reply check needs it.
struct Reply {
  int status = 0;
  // The whole body, or the failure to read it.
  Result<std::string> body = std::string();
  // The request's URL (logged at DEBUG without user information, its fragment as "#redacted").
  std::string requestURL;
};

// Nothing for a status below 400; otherwise an ApiError {status, "message" of the JSON body,
// code from the status, trace}, or a plain error when the body cannot be read or is not a
// JSON object with a text "message".
std::optional<Err> statusCodeToError(const Context& ctx, const Reply& reply);

}  // namespace tess::platform::errors
