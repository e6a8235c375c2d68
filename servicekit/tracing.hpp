#pragma once
// W3C trace context of a run or a request, kept in the Context under "trace_context".
//
// Two generations exist as distinct types under the same key: the current one (this
// namespace), used by the shell, the platform clients and the server, and the legacy one
// (namespace legacy), used by the claim validation, the legacy document client and the
// document write lock. Readers of one generation see the other's value as no trace.
//
// UpdateTraceContext also stores the trace id and the parent id as texts under the log keys
// TraceIDKey() and SpanIDKey(), which the process logger prints as "trace_id" and "span_id".

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "servicekit/log.hpp"

namespace tess::servicekit::tracing {

// The plain key under which both generations store their record.
inline constexpr std::string_view kTraceContextKey = "trace_context";
inline constexpr std::string_view kTraceParentHeader = "traceparent";

// The record of one generation: Version (2 hex digits), TraceID (32), ParentID (16), Flags (2).
// All empty: no trace. Each generation instantiates it with a tag of its own, so the two are
// distinct types that share their code; nothing converts between them.
template <typename Generation>
struct BasicTraceContext {
  std::string Version;
  std::string TraceID;
  std::string ParentID;
  std::string Flags;

  bool IsEmpty() const { return Version.empty() && TraceID.empty() && ParentID.empty() && Flags.empty(); }
  // "version-traceid-parentid-flags"; "" for the empty record.
  std::string String() const {
    if (IsEmpty()) return "";
    std::string out;
    out.reserve(Version.size() + TraceID.size() + ParentID.size() + Flags.size() + 3);
    out.append(Version).append(1, '-').append(TraceID).append(1, '-').append(ParentID).append(1, '-').append(Flags);
    return out;
  }
  friend bool operator==(const BasicTraceContext&, const BasicTraceContext&) = default;

  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("Version", &BasicTraceContext::Version), field("TraceID", &BasicTraceContext::TraceID),
                      field("ParentID", &BasicTraceContext::ParentID), field("Flags", &BasicTraceContext::Flags)};
  }
};

struct CurrentGeneration {};
struct LegacyGeneration {};

using TraceContext = BasicTraceContext<CurrentGeneration>;

bool EqualFoldAscii(std::string_view a, std::string_view b);

namespace detail {
// The record of generation TC stored in ctx, or nullptr (a record of the other generation is
// no trace of this one).
template <typename TC>
const TC* storedTrace(const Context& ctx) {
  return ctx.ValueAs<TC>(kTraceContextKey);
}
template <typename TC>
TC getTraceContext(const Context& ctx) {
  if (const TC* tc = storedTrace<TC>(ctx)) return *tc;
  return {};
}
template <typename TC>
std::string getTraceParent(const Context& ctx) {
  if (const TC* tc = storedTrace<TC>(ctx)) return tc->String();
  return "";
}

// Replaces every "traceparent" entry (names compared without regard to case) of a std::map or
// std::multimap by `tp`; nothing changes when tp is empty.
template <typename M>
void setTraceParent(M& headers, std::string tp) {
  if (tp.empty()) return;
  std::erase_if(headers, [](const auto& kv) { return EqualFoldAscii(kv.first, kTraceParentHeader); });
  headers.emplace(std::string(kTraceParentHeader), std::move(tp));
}

// The header setters of one generation: "traceparent" is set (replacing any value) when ctx
// holds a trace of generation TC; otherwise the headers are left alone.
template <typename TC>
void injectTracingHeaders(const Context& ctx,
                          const std::function<void(std::string_view name, std::string_view value)>& set) {
  std::string tp = getTraceParent<TC>(ctx);
  if (!tp.empty()) set(kTraceParentHeader, tp);
}
template <typename TC, typename H>
  requires requires(H& h) { h.Set(std::string(), std::string()); }
void injectTracingHeaders(const Context& ctx, H& headers) {
  std::string tp = getTraceParent<TC>(ctx);
  if (!tp.empty()) headers.Set(std::string(kTraceParentHeader), std::move(tp));
}
template <typename TC, typename C, typename A>
void injectTracingHeaders(const Context& ctx, std::map<std::string, std::string, C, A>& headers) {
  setTraceParent(headers, getTraceParent<TC>(ctx));
}
template <typename TC, typename C, typename A>
void injectTracingHeaders(const Context& ctx, std::multimap<std::string, std::string, C, A>& headers) {
  setTraceParent(headers, getTraceParent<TC>(ctx));
}
}  // namespace detail

// The log keys of this generation: attribute "trace_id" / "span_id", each a context key of its
// own (not the plain text "trace_id").
const log::ContextKey& TraceIDKey();
const log::ContextKey& SpanIDKey();

// Starts a trace when ctx has none ("00", 16 random bytes, 8 random bytes, "00"), else keeps
// version, trace id and flags and draws a new parent id. Returns the derived context, or the
// random source's error. Logs DEBUG "Updated trace context".
Result<Context> UpdateTraceContext(const Context& ctx);
Result<Context> UpdateTraceContext(const Context& ctx, const Random& random);

// Stores `tc` (and its log keys) in a context derived from ctx, unchanged.
Context WithTraceContext(const Context& ctx, const TraceContext& tc);

// The stored record of this generation, or the empty one.
inline TraceContext GetTraceContext(const Context& ctx) { return detail::getTraceContext<TraceContext>(ctx); }
// GetTraceContext(ctx).String().
inline std::string GetTraceParent(const Context& ctx) { return detail::getTraceParent<TraceContext>(ctx); }


// Sets the header "traceparent" (replacing any value) when ctx holds a trace; otherwise leaves
// the headers alone. Forms for a callback, for any header type with Set(name, value) (such as
// the HTTP client's Headers), and for std::map / std::multimap (names compared without regard
// to case).
inline void InjectTracingHeaders(const Context& ctx,
                                 const std::function<void(std::string_view name, std::string_view value)>& set) {
  detail::injectTracingHeaders<TraceContext>(ctx, set);
}
template <typename H>
  requires requires(H& h) { h.Set(std::string(), std::string()); }
void InjectTracingHeaders(const Context& ctx, H& headers) {
  detail::injectTracingHeaders<TraceContext>(ctx, headers);
}
template <typename C, typename A>
void InjectTracingHeaders(const Context& ctx, std::map<std::string, std::string, C, A>& headers) {
  detail::injectTracingHeaders<TraceContext>(ctx, headers);
}
template <typename C, typename A>
void InjectTracingHeaders(const Context& ctx, std::multimap<std::string, std::string, C, A>& headers) {
  detail::injectTracingHeaders<TraceContext>(ctx, headers);
}

// Parses a "traceparent" value: the first match of
// ([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2}) anywhere in the text (not anchored;
// upper-case hex does not match). Returns "cannot parse traceparent" otherwise.
Result<TraceContext> ParseTraceParent(std::string_view value);

// The context of an incoming request from its first "traceparent" header value ("" when
// absent): a valid value is kept as received (DEBUG "Got traceparent from request"); an
// invalid one is logged at WARN and replaced by a new trace; no value starts a new trace.
// Fails only when the random source fails.
Result<Context> SetTraceContextForRequest(const Context& requestCtx, std::string_view traceparent);
Result<Context> SetTraceContextForRequest(const Context& requestCtx, std::string_view traceparent, const Random& random);

// The server middleware, independent of any HTTP framework.
struct TracedRequest {
  Context ctx;                   // the request's context, with the trace when one was set
  std::string traceparent;       // the response header "traceparent"; "" when no trace was set
};
// SetTraceContextForRequest; on failure logs WARN "unable generate trace context" with "error"
// and returns the request's context unchanged and no response header.
TracedRequest SetTracingContext(const Context& requestCtx, std::string_view traceparent);
TracedRequest SetTracingContext(const Context& requestCtx, std::string_view traceparent, const Random& random);

// The middleware as a wrapper of a handler: for each request, derives the traced context, sets
// the response header "traceparent" through `setResponseHeader` (before `next` runs) and calls
// next with the traced context.
using RequestHandler = std::function<void(const Context& ctx)>;
using HeaderSetter = std::function<void(std::string_view name, std::string_view value)>;
void SetTracingContext(const Context& requestCtx, std::string_view traceparent, const HeaderSetter& setResponseHeader,
                       const RequestHandler& next);

}  // namespace tess::servicekit::tracing

namespace tess::servicekit::tracing::legacy {

// The legacy generation's record: the same fields and code, a type of its own.
using TraceContext = BasicTraceContext<LegacyGeneration>;

// The map kept under "logging_information" (its own key type): members "traceId" and "parentId".
using LoggingInformation = std::map<std::string, std::string>;
// The context key of the logging information.
const std::string& LoggingInformationKey();
// The stored logging information, or an empty map.
LoggingInformation GetLoggingInformation(const Context& ctx);

const log::ContextKey& TraceIDKey();
const log::ContextKey& SpanIDKey();

// As the current generation, on the legacy record; also stores "logging_information" (a copy
// of the parent's map with "traceId" and "parentId" set). Logs "Updated trace context" through
// the legacy console logger.
Result<Context> UpdateTraceContext(const Context& ctx);
Result<Context> UpdateTraceContext(const Context& ctx, const Random& random);

inline TraceContext GetTraceContext(const Context& ctx) { return detail::getTraceContext<TraceContext>(ctx); }
inline std::string GetTraceParent(const Context& ctx) { return detail::getTraceParent<TraceContext>(ctx); }

inline void InjectTracingHeaders(const Context& ctx,
                                 const std::function<void(std::string_view name, std::string_view value)>& set) {
  detail::injectTracingHeaders<TraceContext>(ctx, set);
}
template <typename H>
  requires requires(H& h) { h.Set(std::string(), std::string()); }
void InjectTracingHeaders(const Context& ctx, H& headers) {
  detail::injectTracingHeaders<TraceContext>(ctx, headers);
}
template <typename C, typename A>
void InjectTracingHeaders(const Context& ctx, std::map<std::string, std::string, C, A>& headers) {
  detail::injectTracingHeaders<TraceContext>(ctx, headers);
}
template <typename C, typename A>
void InjectTracingHeaders(const Context& ctx, std::multimap<std::string, std::string, C, A>& headers) {
  detail::injectTracingHeaders<TraceContext>(ctx, headers);
}

}  // namespace tess::servicekit::tracing::legacy
