/*
 * Builds coded errors and failed-call records stamped with the calling context's trace, and finds
 * them again in an error chain. A reply enters through statusCodeToError, which yields an
 * ApiError; HandleAPIError can then wrap that in an Error for the user, keeping it as the cause.
 * ApiError lookups search the whole chain, while Error lookups see the outermost value only.
 */
#include "platform/errors/errors.hpp"

#include <fmt/format.h>

#include "base/redact.hpp"
#include "servicekit/log.hpp"

namespace tess::platform::errors {

namespace log = servicekit::log;

TraceContext TraceOf(const Context& ctx) { return servicekit::tracing::GetTraceContext(ctx); }

Error MakeError(const Context& ctx, std::string_view code, std::string_view message, std::optional<Err> cause) {
  return Error{std::string(code), std::string(message), TraceOf(ctx), std::move(cause)};
}

Err NewError(const Context& ctx, std::string_view code, std::string_view message, std::optional<Err> cause) {
  return Err::of(MakeError(ctx, code, message, std::move(cause)));
}

Err NewApiError(const Context& ctx, int statusCode, std::string_view message, std::string_view code) {
  return Err::of(ApiError{statusCode, std::string(message), std::string(code), TraceOf(ctx)});
}

int GetStatusCodeFromError(const Err& err) {
  if (const auto* a = As<ApiError>(err)) return a->StatusCode;
  return -1;
}

std::optional<ApiError> GetApiError(const Err& err) {
  if (const auto* a = As<ApiError>(err)) return *a;
  return std::nullopt;
}

std::optional<Error> GetError(const Err& err) {
  if (const auto* e = Top<Error>(err)) return *e;
  return std::nullopt;
}

ErrorCode GetErrorCode(const Err& err) {
  if (const auto* e = Top<Error>(err)) return e->Code;
  return "";
}

// Asking for -1 gives true when the chain holds no ApiError, because -1 is also the lookup's
// answer for none.
bool IsStatusCode(const Err& err, int status) { return GetStatusCodeFromError(err) == status; }

Err HandleAPIError(const Context& ctx, const Err& err, const ErrorMapping& mapping) {
  return detail::handleAPIError<Error, ApiError>(TraceOf(ctx), err, mapping);
}

std::string_view ApiCodeForStatus(int status, std::string_view message) {
  // The match is exact, letter case included. A 403 has no code here and ends as "unknown_error";
  // HandleAPIError still reports it as forbidden because it goes by the status.
  if (status == 400 && message == "invalid jurisdiction") return ApiCodeInvalidJurisdiction;
  if (status == 401) return ApiCodeUnauthorized;
  if (status == 404) return ApiCodeNotFound;
  if (status == 409) return ApiCodeConflict;
  return ApiCodeUnknownError;
}

std::optional<Err> statusCodeToError(const Context& ctx, const Reply& reply) {
  if (reply.status < 400) return std::nullopt;
  log::Debug(ctx, "server responded with status >= 400", log::String("request_url", RedactURL(reply.requestURL)));
  // Must precede the dereference of the body below. The status survives only in the text here, as
  // no ApiError is made.
  if (!reply.body) {
    return Err::wrap(fmt::format("error response from the server status: {}, unable to read body err: {}", reply.status,
                                 reply.body.error().text()),
                     reply.body.error());
  }
  const std::string& body = *reply.body;
  std::string message;
  // An empty body is accepted: a 404 with "" becomes an ApiError with an empty message and
  // "not_found".
  if (!body.empty()) {
    auto parsed = json::ParseText(body);
    // A JSON null decodes into the reply record as well (no message).
    bool ok = parsed && (parsed->is_object() || parsed->is_null());
    if (ok && parsed->is_object()) {
      const json::Json* m = json::Member(*parsed, "message");
      // A missing or null "message" leaves the text empty and still counts as valid; a number such
      // as 5 does not.
      if (m != nullptr && !m->is_null()) {
        if (m->is_string())
          message = m->get<std::string>();
        else
          ok = false;
      }
    }
    if (!ok) return Err::text(fmt::format("error response from the server status: {}, body: {}", reply.status, body));
  }
  std::string_view code = ApiCodeForStatus(reply.status, message);
  return NewApiError(ctx, reply.status, message, code);
}

}  // namespace tess::platform::errors
