#pragma once
// The coded error and the failed-call record, written once for both generations of trace
// context. Each generation instantiates them with its own trace type, so the platform's records
// and the legacy document module's records are distinct types that nothing converts between.
//
//   Error text:    "<traceparent> code: message" [+ " caused by " + cause text]
//   Error JSON:    {"error_code", "message", "trace" [, "cause": the cause's own JSON form]}
//   ApiError text: "<traceparent> code: message status=N"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tess::platform::errors {

inline constexpr std::string_view CodeUnauthorized = "unauthorized";
inline constexpr std::string_view CodeForbidden = "forbidden";
inline constexpr std::string_view CodeUnknownError = "unknown_error";

inline constexpr std::string_view MessageUnauthorized =
    "You're unauthorized make sure you provide valid API key or token.";
inline constexpr std::string_view MessageForbidden = "You aren't authorized to perform this operation.";
inline constexpr std::string_view MessageUnknownError = "Unfortunately something went wrong.";

inline constexpr std::string_view ApiCodeInvalidJurisdiction = "invalid_jurisdiction";
inline constexpr std::string_view ApiCodeUnauthorized = "unauthorized";
inline constexpr std::string_view ApiCodeNotFound = "not_found";
inline constexpr std::string_view ApiCodeConflict = "conflict";
inline constexpr std::string_view ApiCodeUnknownError = "unknown_error";

template <typename TC>
struct BasicError {
  std::string Code;
  std::string Message;
  TC Trace;
  std::optional<Err> CauseErr;  // the underlying failure ("cause"), when there is one

  std::string Text() const {
    std::string out = fmt::format("<{}> {}: {}", Trace.String(), Code, Message);
    if (CauseErr) {
      out += " caused by ";
      out += CauseErr->text();
    }
    return out;
  }
  json::Json ToJson() const {
    json::Json j = json::Json::object();
    j["error_code"] = Code;
    j["message"] = Message;
    j["trace"] = json::ToJson(Trace);
    if (CauseErr) j["cause"] = CauseErr->toJson();
    return j;
  }
  const Err* Cause() const { return CauseErr ? &*CauseErr : nullptr; }
};

// WithJson: whether the record has a JSON form ({"StatusCode", "Message", "Code", "Trace"});
// the legacy generation's has none.
template <typename TC, bool WithJson>
struct BasicApiError {
  int StatusCode = 0;
  std::string Message;
  std::string Code;
  TC Trace;

  std::string Text() const { return fmt::format("<{}> {}: {} status={}", Trace.String(), Code, Message, StatusCode); }
  json::Json ToJson() const
    requires WithJson
  {
    json::Json j = json::Json::object();
    j["StatusCode"] = StatusCode;
    j["Message"] = Message;
    j["Code"] = Code;
    j["Trace"] = json::ToJson(Trace);
    return j;
  }
};

// The code of a failed call's record: "invalid_jurisdiction" for a 400 whose message is exactly
// "invalid jurisdiction", "unauthorized" (401), "not_found" (404), "conflict" (409), else
// "unknown_error".
std::string_view ApiCodeForStatus(int status, std::string_view message);

// Maps a failed call for statuses other than 401 and 403; nothing means "unknown_error".
using ErrorMapping = std::function<std::optional<Err>(const Err&)>;

namespace detail {
// 401 -> "unauthorized", 403 -> "forbidden" (by the status of the first ApiErrorT in the chain);
// otherwise the mapping's result when it gives one, else "unknown_error". The given error is
// the cause; `trace` is the calling context's trace.
template <typename ErrorT, typename ApiErrorT, typename TC>
Err handleAPIError(TC trace, const Err& err, const ErrorMapping& mapping) {
  const ApiErrorT* api = As<ApiErrorT>(err);
  int status = api != nullptr ? api->StatusCode : -1;
  auto coded = [&](std::string_view code, std::string_view message) {
    return Err::of(ErrorT{std::string(code), std::string(message), std::move(trace), err});
  };
  if (status == 401) return coded(CodeUnauthorized, MessageUnauthorized);
  if (status == 403) return coded(CodeForbidden, MessageForbidden);
  if (mapping) {
    if (auto mapped = mapping(err)) return *mapped;
  }
  return coded(CodeUnknownError, MessageUnknownError);
}
}  // namespace detail

}  // namespace tess::platform::errors
