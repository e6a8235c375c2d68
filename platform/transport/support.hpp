#pragma once
// What the platform clients take from the tracing, logging and error modules, in the forms they
// use: the trace refresh before a call and the "traceparent" header of a request, log lines with
// attributes, and the check of a reply's status.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"

namespace tess::platform::transport {

using servicekit::tracing::GetTraceContext;
using servicekit::tracing::TraceContext;
using servicekit::tracing::UpdateTraceContext;
using platform::errors::ApiError;

// Sets "traceparent" from the request's context when it holds a trace.
inline void InjectTracingHeaders(net::Request& req) {
  servicekit::tracing::InjectTracingHeaders(req.ctx, req.headers);
}

enum class Level : int {
  Debug = servicekit::log::LevelDebug,
  Info = servicekit::log::LevelInfo,
  Warn = servicekit::log::LevelWarn,
  Error = servicekit::log::LevelError
};
using Attr = servicekit::log::Attr;

inline bool LogEnabled(Level level, const Context& ctx = Context::Background()) {
  return servicekit::log::Enabled(ctx, static_cast<int>(level));
}
inline void Log(Level level, const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  auto logger = servicekit::log::Default();
  if (!logger.Enabled(ctx, static_cast<int>(level))) return;
  logger.Log(ctx, static_cast<int>(level), msg, std::vector<Attr>(attrs));
}

// Nothing for a status below 400, else the ApiError of the reply (or a plain error quoting the body).
inline std::optional<Err> StatusCodeToError(const Context& ctx, const net::Response& resp,
                                            std::string_view requestURL) {
  if (resp.status < 400) return std::nullopt;
  return platform::errors::statusCodeToError(ctx, platform::errors::Reply{resp.status, resp.body, std::string(requestURL)});
}

// The document module's form: a body that is no JSON error object (an HTML page, a proxy's
// "404 page not found") still gives an ApiError with the reply's status and the code of that
// status, its message quoting the body, so that callers map a missing document, an unknown
// request or a refused login by the status.
inline std::optional<Err> DocumentStatusCodeToError(const Context& ctx, const net::Response& resp,
                                                    std::string_view requestURL) {
  auto err = StatusCodeToError(ctx, resp, requestURL);
  if (!err || platform::errors::GetApiError(*err)) return err;
  std::string_view code = platform::errors::ApiCodeUnknownError;
  if (resp.status == 401)
    code = platform::errors::ApiCodeUnauthorized;
  else if (resp.status == 404)
    code = platform::errors::ApiCodeNotFound;
  else if (resp.status == 409)
    code = platform::errors::ApiCodeConflict;
  return platform::errors::NewApiError(ctx, resp.status, err->text(), code);
}

}  // namespace tess::platform::transport
