/*
 * Builds the legacy error records, stamping each with the legacy trace found in the context, and
 * turns failed HTTP responses into such records.
 */
#include "pdflegacy/errors/errors.hpp"

#include <fmt/format.h>

namespace tess::pdflegacy::errors {

namespace tracing = servicekit::tracing::legacy;

Err NewError(const Context& ctx, std::string_view code, std::string_view message, std::optional<Err> cause) {
  return Err::of(Error{std::string(code), std::string(message), tracing::GetTraceContext(ctx), std::move(cause)});
}

Err HandleAPIError(const Context& ctx, const Err& err, const ErrorMapping& mapping) {
  return platform::errors::detail::handleAPIError<Error, ApiError>(tracing::GetTraceContext(ctx), err, mapping);
}

std::optional<Err> statusCodeToError(const Context& ctx, const net::Response& resp) {
  if (resp.status < 400) return std::nullopt;
  auto plain = [&] {
    return Err::text(fmt::format("error response from the server status: {}, body: {}", resp.status, resp.body));
  };
  auto j = json::ParseText(resp.body);
  if (!j || !j->is_object()) return plain();
  std::string message;
  // A missing or null message counts as empty, so a 404 with body {} still becomes an ApiError;
  // {"message": 5} falls back to the plain error.
  if (const json::Json* m = json::Member(*j, "message"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return plain();
    message = m->get<std::string>();
  }
  // The code must be worked out before the next statement moves the message away.
  std::string code(platform::errors::ApiCodeForStatus(resp.status, message));
  return Err::of(ApiError{resp.status, std::move(message), std::move(code), tracing::GetTraceContext(ctx)});
}

}  // namespace tess::pdflegacy::errors
