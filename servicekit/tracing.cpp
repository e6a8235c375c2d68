/*
 * Keeps a W3C-style trace context in a Context and passes it from request to response. An incoming
 * traceparent is parsed and adopted, and when it is empty or malformed a new parent id is
 * generated, with a new trace id if the context had none. The result is stored both as a whole and
 * as separate strings under the keys that log handlers look up. Contexts are derived rather than
 * changed, so callers must go on with the returned one. The legacy namespace does the same update
 * under its own log keys and also maintains a map of logging values.
 */
#include "servicekit/tracing.hpp"

#include <array>
#include <cstdint>
#include <span>

#include <re2/re2.h>

#include "servicekit/console_logger.hpp"

namespace tess::servicekit::tracing {

namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half goes first, so 0x4b becomes "4b", and every byte gives exactly two digits,
    // leading zero included.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

template <std::size_t N>
Result<std::string> randomHex(const Random& random) {
  std::array<std::uint8_t, N> bytes{};
  // A failed fill is passed on as an error, so the zeroed buffer never turns into an id.
  if (auto r = random.Fill(bytes); !r) return fail(r.error());
  return hexOf(bytes);
}

// A fresh record for an empty one, else the same trace with a new parent id.
template <typename TC>
Result<TC> nextTrace(const TC& current, const Random& random) {
  // Starting from a copy lets an existing trace keep its version, trace id and flags; only the
  // parent id is replaced below.
  TC next = current;
  if (current.IsEmpty()) {
    auto trace = randomHex<16>(random);
    if (!trace) return fail(trace.error());
    next.Version = "00";
    next.TraceID = std::move(*trace);
    next.Flags = "00";
  }
  // Runs in both cases: 8 random bytes give the 16 digits the traceparent format needs, as 16
  // bytes gave 32 for the trace id.
  auto parent = randomHex<8>(random);
  if (!parent) return fail(parent.error());
  next.ParentID = std::move(*parent);
  return next;
}

const Err& errCannotParse() {
  static const Err e = Err::text("cannot parse traceparent");
  return e;
}

}  // namespace

// Folds only A to Z and ignores the locale, so "Traceparent" equals "traceparent", while bytes
// outside ASCII must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first string is the name printed in the log, the second the key used for the lookup in the
// context. The long form keeps an unrelated value stored as plain "trace_id" from being picked up.
const log::ContextKey& TraceIDKey() {
  static const log::ContextKey k{"trace_id", "tess.servicekit.tracing.traceContextLogKey:trace_id"};
  return k;
}
const log::ContextKey& SpanIDKey() {
  static const log::ContextKey k{"span_id", "tess.servicekit.tracing.traceContextLogKey:span_id"};
  return k;
}

// The ids are stored a second time as plain strings so that log handlers can find them by key. All
// three values must come from the same tc, or log lines would disagree with the header sent.
Context WithTraceContext(const Context& ctx, const TraceContext& tc) {
  return ctx.WithValue(std::string(kTraceContextKey), tc)
      .WithValue(TraceIDKey().contextKey, tc.TraceID)
      .WithValue(SpanIDKey().contextKey, tc.ParentID);
}

Result<Context> UpdateTraceContext(const Context& ctx) { return UpdateTraceContext(ctx, SecureRandom()); }

Result<Context> UpdateTraceContext(const Context& ctx, const Random& random) {
  auto next = nextTrace(GetTraceContext(ctx), random);
  if (!next) return fail(next.error());
  Context derived = WithTraceContext(ctx, *next);
  // Logged with the derived context so that the line can carry the new ids.
  log::Debug(derived, "Updated trace context");
  return derived;
}

Result<TraceContext> ParseTraceParent(std::string_view value) {
  // Compiled once on first use. Only lowercase hex digits match, so an id in capitals counts as
  // unparseable.
  static const RE2 pattern("([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2})");
  TraceContext tc;
  if (!RE2::PartialMatch(value, pattern, &tc.Version, &tc.TraceID, &tc.ParentID, &tc.Flags))
    return fail(errCannotParse());
  return tc;
}

Result<Context> SetTraceContextForRequest(const Context& requestCtx, std::string_view traceparent) {
  return SetTraceContextForRequest(requestCtx, traceparent, SecureRandom());
}

// A bad header doesn't fail the request: it is logged and replaced. The error result is left for
// the case where no random bytes could be obtained.
Result<Context> SetTraceContextForRequest(const Context& requestCtx, std::string_view traceparent,
                                          const Random& random) {
  if (traceparent.empty()) {
    log::Debug(requestCtx, "No traceparent in request, generating new one");
    return UpdateTraceContext(requestCtx, random);
  }
  auto parsed = ParseTraceParent(traceparent);
  if (!parsed) {
    log::Warn(requestCtx, "Unable to parse traceparent header, generating new one", log::ErrorAttr(parsed.error()),
              log::String("traceparent", traceparent));
    return UpdateTraceContext(requestCtx, random);
  }
  // The caller's parent id is adopted unchanged; a new one is generated only on the two fallback
  // paths above.
  Context derived = WithTraceContext(requestCtx, *parsed);
  log::Debug(derived, "Got traceparent from request");
  return derived;
}

TracedRequest SetTracingContext(const Context& requestCtx, std::string_view traceparent) {
  return SetTracingContext(requestCtx, traceparent, SecureRandom());
}

TracedRequest SetTracingContext(const Context& requestCtx, std::string_view traceparent, const Random& random) {
  auto traced = SetTraceContextForRequest(requestCtx, traceparent, random);
  if (!traced) {
    log::Warn(requestCtx, "unable generate trace context", log::ErrorAttr(traced.error()));
    // Without a trace the request goes on with its original context, and the empty string tells
    // the caller that there is no header to send.
    return {requestCtx, ""};
  }
  // The header text has to be built before the context is moved out in the return.
  std::string header = GetTraceParent(*traced);
  return {std::move(*traced), std::move(header)};
}

void SetTracingContext(const Context& requestCtx, std::string_view traceparent, const HeaderSetter& setResponseHeader,
                       const RequestHandler& next) {
  TracedRequest traced = SetTracingContext(requestCtx, traceparent);
  // The header is set before the handler runs, and the handler is called even when no trace could
  // be made.
  if (!traced.traceparent.empty()) setResponseHeader(kTraceParentHeader, traced.traceparent);
  next(traced.ctx);
}

}  // namespace tess::servicekit::tracing

namespace tess::servicekit::tracing::legacy {

const std::string& LoggingInformationKey() {
  static const std::string k = "tess.servicekit.tracing.legacy.LoggingInformationKeyType:logging_information";
  return k;
}

// Returns a copy, or an empty map if the context has none, so callers may change the result
// freely.
LoggingInformation GetLoggingInformation(const Context& ctx) {
  if (const auto* m = ctx.ValueAs<LoggingInformation>(LoggingInformationKey())) return *m;
  return {};
}

// Prints under the same name as the key in the outer namespace but looks up a different context
// entry, so a handler given one key doesn't find values stored only under the other.
const log::ContextKey& TraceIDKey() {
  static const log::ContextKey k{"trace_id", "tess.servicekit.tracing.legacy.traceContextLogKey:trace_id"};
  return k;
}
const log::ContextKey& SpanIDKey() {
  static const log::ContextKey k{"span_id", "tess.servicekit.tracing.legacy.traceContextLogKey:span_id"};
  return k;
}

Result<Context> UpdateTraceContext(const Context& ctx) { return UpdateTraceContext(ctx, SecureRandom()); }

Result<Context> UpdateTraceContext(const Context& ctx, const Random& random) {
  auto next = nextTrace(GetTraceContext(ctx), random);
  if (!next) return fail(next.error());
  // The parent's map is copied, never changed in place, so contexts derived concurrently from
  // one parent stay independent.
  LoggingInformation info = GetLoggingInformation(ctx);
  // Overwrites just these two entries; whatever else the parent's map held is carried over.
  info["traceId"] = next->TraceID;
  info["parentId"] = next->ParentID;
  Context derived = ctx.WithValue(std::string(kTraceContextKey), *next)
                        .WithValue(LoggingInformationKey(), std::move(info))
                        .WithValue(TraceIDKey().contextKey, next->TraceID)
                        .WithValue(SpanIDKey().contextKey, next->ParentID);
  log::legacy::Debug(derived, "Updated trace context");
  return derived;
}

}  // namespace tess::servicekit::tracing::legacy
