/*
 * Builds the module's error values and renders them as text or JSON. An Error or ApiError takes
 * its trace from the context at the moment it is made. A failed HTTP answer is classified in two
 * steps: the body decides whether it becomes an ApiError at all, then status and message choose
 * the code.
 */
#include "pdflegacy/client/errors.hpp"

#include <fmt/format.h>

namespace tess::pdflegacy::client {

namespace tracing = servicekit::tracing::legacy;

std::string Error::Text() const {
  std::string out = fmt::format("<{}> {}: {}", Trace.String(), Code, Message);
  if (CauseErr) out += " caused by " + CauseErr->text();
  return out;
}

json::Json Error::ToJson() const {
  json::Json j = json::Json::object();
  j["error_code"] = Code;
  j["message"] = Message;
  j["trace"] = json::ToJson(Trace);
  // Without a cause the key is left out, not written as null.
  if (CauseErr) j["cause"] = CauseErr->toJson();
  return j;
}

std::string ApiError::Text() const {
  return fmt::format("<{}> {}: {} status={}", Trace.String(), Code, Message, StatusCode);
}

Err NewError(const Context& ctx, std::string_view code, std::string_view message, std::optional<Err> cause) {
  return Err::of(Error{std::string(code), std::string(message), tracing::GetTraceContext(ctx), std::move(cause)});
}

std::optional<Err> statusCodeToError(const Context& ctx, const net::Response& resp) {
  if (resp.status < 400) return std::nullopt;
  auto plain = [&] {
    return Err::text(fmt::format("error response from the server status: {}, body: {}", resp.status, resp.body));
  };
  auto j = json::ParseText(resp.body);
  if (!j || !j->is_object()) return plain();
  std::string message;
  // A missing or null message still gives an ApiError: 409 with an empty object becomes "conflict"
  // with an empty message.
  if (const json::Json* m = json::Member(*j, "message"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return plain();
    message = m->get<std::string>();
  }
  std::string code;
  // Both conditions must hold: 400 with "bad hash" falls through to "unknown_error".
  if (resp.status == 400 && message == "invalid jurisdiction") {
    code = "invalid_jurisdiction";
  } else if (resp.status == 401) {
    code = "unauthorized";
  } else if (resp.status == 404) {
    code = "not_found";
  } else if (resp.status == 409) {
    code = "conflict";
  } else {
    code = "unknown_error";
  }
  // Message comes before code here, the reverse of Error; both are strings, so swapping them would
  // still compile.
  return Err::of(ApiError{resp.status, std::move(message), std::move(code), tracing::GetTraceContext(ctx)});
}

}  // namespace tess::pdflegacy::client
