/*
 * Checks how a trace travels: from a "traceparent" text or random bytes into a record held by a
 * derived context, then out again as headers and log attributes. Scripted byte sequences stand in
 * for the random source, so exact ids can be expected; where the default source is used, only the
 * shape or the inequality of ids is checked. The fixture swaps the process-wide logger for one
 * that writes to memory, and a test reads that text after the calls it makes. Contexts are
 * derived, never altered, so several tests look at the parent again after an update.
 */
#include "servicekit/tracing.hpp"

#include <map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "servicekit/log.hpp"

namespace tess::servicekit::tracing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Captures the process logger's lines (DEBUG and up, with the context's trace ids).
class TracingTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one starts with empty writers. The providers are given as span,
  // then trace, and the expected log lines rely on that order: "span_id=" comes before
  // "trace_id=". The level is DEBUG because "Updated trace context" and "Got traceparent from
  // request" are logged there.
  void SetUp() override {
    out_ = std::make_shared<log::StringWriter>();
    lines_ = std::make_shared<log::StringWriter>();
    auto printing = log::NewContextPrintingHandler(log::NewTextHandler(out_, {log::LevelDebug}));
    printing->AddAttributeProvidersFromKeys({SpanIDKey(), TraceIDKey()});
    log::SetDefault(log::Logger(printing));
    log::SetLineOutput(lines_);
  }
  // The logger and the line output are process-wide, so they are put back here; otherwise later
  // code would go on logging into this test's writers.
  void TearDown() override {
    log::ResetDefault();
    log::SetLineOutput(nullptr);
  }
  std::shared_ptr<log::StringWriter> out_;
  std::shared_ptr<log::StringWriter> lines_;
};

// Gives n consecutive byte values starting at `from`, so each id is readable in hex: seq(0x0a, 8)
// becomes "0a0b0c0d0e0f1011". The cast wraps past 0xff; seq(0xf0, 16) ends exactly on 0xff.
std::vector<std::uint8_t> seq(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}

// Takes `a` by value and appends to that copy. The order of the arguments is the order in which
// the bytes are drawn.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A header type shaped like the HTTP client's: Set replaces.
struct SetHeaders {
  std::vector<std::pair<std::string, std::string>> all;
  // Having this signature is what selects the Set(name, value) overload of InjectTracingHeaders.
  // Old entries are erased without regard to case before the new one is added, so a name never
  // appears twice.
  void Set(std::string name, std::string value) {
    std::erase_if(all, [&](const auto& kv) { return EqualFoldAscii(kv.first, name); });
    all.emplace_back(std::move(name), std::move(value));
  }
};

TEST_F(TracingTest, EmptyContextHasNoTraceAndInjectsNothing) {
  Context ctx;
  EXPECT_TRUE(GetTraceContext(ctx).IsEmpty());
  EXPECT_EQ(GetTraceParent(ctx), "");
  EXPECT_EQ(TraceContext{}.String(), "");

  // The existing value must survive: an empty trace text makes the injection return before it
  // erases anything.
  std::map<std::string, std::string> m{{"traceparent", "keep"}};
  InjectTracingHeaders(ctx, m);
  EXPECT_EQ(m.at("traceparent"), "keep");
  SetHeaders h;
  InjectTracingHeaders(ctx, h);
  EXPECT_TRUE(h.all.empty());
  bool called = false;
  InjectTracingHeaders(ctx, [&](std::string_view, std::string_view) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(TracingTest, UpdateStartsATraceFromSecureRandomBytes) {
  auto ctx = UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  EXPECT_THAT(GetTraceParent(*ctx), MatchesRegex("00-[0-9a-f]{32}-[0-9a-f]{16}-00"));

  // The first 16 bytes become the trace id and the next 8 the parent id, so swapping the two draws
  // would change both expected texts.
  ScriptedRandom rnd(concat(seq(0xf0, 16), seq(0x0a, 8)));
  auto scripted = UpdateTraceContext(Context(), rnd);
  ASSERT_TRUE(scripted);
  TraceContext tc = GetTraceContext(*scripted);
  EXPECT_EQ(tc.Version, "00");
  EXPECT_EQ(tc.TraceID, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(tc.ParentID, "0a0b0c0d0e0f1011");
  EXPECT_EQ(tc.Flags, "00");
  EXPECT_EQ(tc.String(), "00-f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff-0a0b0c0d0e0f1011-00");
  // The log keys hold the ids as texts.
  EXPECT_EQ(*scripted->ValueAs<std::string>(TraceIDKey().contextKey), tc.TraceID);
  // The log keys are written along with the record; if they lagged behind, log lines would name
  // another span than the header sent on.
  EXPECT_EQ(*scripted->ValueAs<std::string>(SpanIDKey().contextKey), tc.ParentID);
  // Logged at DEBUG with the new ids.
  EXPECT_THAT(out_->Str(), HasSubstr("level=DEBUG msg=\"Updated trace context\" span_id=0a0b0c0d0e0f1011 "
                                     "trace_id=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n"));
}

TEST_F(TracingTest, SuccessiveUpdatesKeepTheTraceAndDrawNewParents) {
  auto a = UpdateTraceContext(Context());
  ASSERT_TRUE(a);
  auto b = UpdateTraceContext(*a);
  ASSERT_TRUE(b);
  TraceContext ta = GetTraceContext(*a), tb = GetTraceContext(*b);
  EXPECT_EQ(ta.TraceID, tb.TraceID);
  EXPECT_EQ(ta.Version, tb.Version);
  EXPECT_EQ(ta.Flags, tb.Flags);
  // The parent ids are 8 random bytes each, so a chance match is too unlikely to matter.
  EXPECT_NE(ta.ParentID, tb.ParentID);
  // The parent context is unchanged.
  EXPECT_EQ(GetTraceContext(*a), ta);

  // Flags and version of a received trace are kept too.
  Context received = WithTraceContext(Context(), {"00", std::string(32, 'a'), std::string(16, 'b'), "01"});
  // Just 8 bytes are on offer, enough for a parent id alone. An update that also drew a new trace
  // id would run out and fail here.
  ScriptedRandom rnd(seq(1, 8));
  auto next = UpdateTraceContext(received, rnd);
  ASSERT_TRUE(next);
  EXPECT_EQ(GetTraceParent(*next), "00-" + std::string(32, 'a') + "-0102030405060708-01");
}

// A failed draw fails the whole update, in both generations; no context with a half-filled record
// comes back.
TEST_F(TracingTest, RandomFailureIsReturned) {
  ScriptedRandom empty({});
  EXPECT_FALSE(UpdateTraceContext(Context(), empty));
  // Enough for the trace id but not for the parent id.
  ScriptedRandom short16(seq(0, 16));
  // The 16 bytes are used up by the trace id, so it is the second draw that fails.
  EXPECT_FALSE(UpdateTraceContext(Context(), short16));
  ScriptedRandom none({});
  EXPECT_FALSE(legacy::UpdateTraceContext(Context(), none));
}

TEST_F(TracingTest, InjectReplacesExistingValues) {
  Context ctx = WithTraceContext(Context(), {"00", std::string(32, '1'), std::string(16, '2'), "00"});
  const std::string tp = "00-" + std::string(32, '1') + "-" + std::string(16, '2') + "-00";

  std::map<std::string, std::string> m{{"TraceParent", "old"}, {"x", "y"}};
  InjectTracingHeaders(ctx, m);
  // To the map "TraceParent" and "traceparent" are different keys, so a plain insert would leave
  // both. The old spelling has to be erased first.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"traceparent", tp}, {"x", "y"}}));

  std::multimap<std::string, std::string> mm{{"traceparent", "a"}, {"traceparent", "b"}, {"x", "y"}};
  InjectTracingHeaders(ctx, mm);
  // A multimap may hold the name several times; both old entries go and one new entry remains,
  // while "x" is untouched.
  EXPECT_EQ(mm.count("traceparent"), 1u);
  EXPECT_EQ(mm.find("traceparent")->second, tp);
  EXPECT_EQ(mm.count("x"), 1u);

  SetHeaders h{{{"TRACEPARENT", "old"}}};
  InjectTracingHeaders(ctx, h);
  ASSERT_EQ(h.all.size(), 1u);
  EXPECT_EQ(h.all[0].second, tp);

  std::vector<std::pair<std::string, std::string>> seen;
  InjectTracingHeaders(ctx, [&](std::string_view n, std::string_view v) { seen.emplace_back(n, v); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"traceparent", tp}}));
}

// Both generations store under the same context key, and only the type of the stored value tells
// them apart. A lookup for one type finds nothing when the nearest value is of the other.
TEST_F(TracingTest, GenerationsDoNotSeeEachOther) {
  auto legacyCtx = legacy::UpdateTraceContext(Context());
  ASSERT_TRUE(legacyCtx);
  EXPECT_FALSE(legacy::GetTraceContext(*legacyCtx).IsEmpty());
  EXPECT_TRUE(GetTraceContext(*legacyCtx).IsEmpty());
  EXPECT_EQ(GetTraceParent(*legacyCtx), "");
  std::map<std::string, std::string> m;
  InjectTracingHeaders(*legacyCtx, m);
  EXPECT_TRUE(m.empty());
  // The current generation's log keys are not set by a legacy update.
  EXPECT_EQ(legacyCtx->Value(TraceIDKey().contextKey), nullptr);

  // A current update over a legacy record starts a new trace, and hides the legacy one.
  auto current = UpdateTraceContext(*legacyCtx);
  ASSERT_TRUE(current);
  EXPECT_NE(GetTraceContext(*current).TraceID, legacy::GetTraceContext(*legacyCtx).TraceID);
  // The newer record sits under the same key in the derived context, so it shadows the legacy one,
  // which is still readable through legacyCtx.
  EXPECT_TRUE(legacy::GetTraceContext(*current).IsEmpty());
  EXPECT_EQ(legacy::GetTraceParent(*current), "");
}

TEST_F(TracingTest, LegacyUpdateKeepsLoggingInformationAndLogsThroughTheConsoleLogger) {
  // One source feeds both updates: 16 + 8 bytes for the first, which starts the trace, then 8 for
  // the second, which needs just a parent id.
  ScriptedRandom rnd(concat(concat(seq(0x10, 16), seq(0x20, 8)), seq(0x30, 8)));
  auto first = legacy::UpdateTraceContext(Context(), rnd);
  ASSERT_TRUE(first);
  legacy::TraceContext tc = legacy::GetTraceContext(*first);
  EXPECT_EQ(tc.String(), "00-101112131415161718191a1b1c1d1e1f-2021222324252627-00");
  auto info = legacy::GetLoggingInformation(*first);
  EXPECT_EQ(info, (legacy::LoggingInformation{{"parentId", "2021222324252627"},
                                               {"traceId", "101112131415161718191a1b1c1d1e1f"}}));
  EXPECT_EQ(*first->ValueAs<std::string>(legacy::SpanIDKey().contextKey), "2021222324252627");

  auto second = legacy::UpdateTraceContext(*first, rnd);
  ASSERT_TRUE(second);
  // The bytes 0x30 to 0x37 are the third group of the script, which shows that the second update
  // drew no new trace id.
  EXPECT_EQ(legacy::GetLoggingInformation(*second).at("parentId"), "3031323334353637");
  // The parent's map is not changed.
  EXPECT_EQ(legacy::GetLoggingInformation(*first).at("parentId"), "2021222324252627");

  std::map<std::string, std::string> m;
  legacy::InjectTracingHeaders(*second, m);
  EXPECT_EQ(m.at("traceparent"), "00-101112131415161718191a1b1c1d1e1f-3031323334353637-00");

  // The console logger's line became an INFO record of the process logger.
  EXPECT_THAT(out_->Str(),
              HasSubstr("level=INFO msg=\"[DEBUG] [context.Background.WithTrace("
                        "00-101112131415161718191a1b1c1d1e1f-2021222324252627-00) Updated trace context]\" "
                        "span_id=<nil> trace_id=<nil>\n"));
}

TEST_F(TracingTest, ParseTraceParent) {
  const std::string trace(32, 'c'), parent(16, 'd');
  struct Case {
    std::string in;
    // Can double as the marker for refusal because a parsed record never prints as an empty text.
    std::string want;  // "" when refused
  };
  // The accepted cases show that the pattern is searched for anywhere and that text around the
  // match is dropped: "-ff-extra" yields flags "ff". The refused ones each break one part:
  // upper-case hex, 31 instead of 32 digits, 15 instead of 16, a one-digit version, wrong
  // separators.
  const std::vector<Case> cases = {
      {"00-" + trace + "-" + parent + "-01", "00-" + trace + "-" + parent + "-01"},
      {"xx 00-" + trace + "-" + parent + "-01 yy", "00-" + trace + "-" + parent + "-01"},
      {"ff-" + trace + "-" + parent + "-ff-extra", "ff-" + trace + "-" + parent + "-ff"},
      {"00-" + std::string(32, 'C') + "-" + parent + "-01", ""},
      {"00-" + std::string(31, 'c') + "-" + parent + "-01", ""},
      {"00-" + trace + "-" + std::string(15, 'd') + "-01", ""},
      {"0-" + trace + "-" + parent + "-01", ""},
      {"00_" + trace + "_" + parent + "_01", ""},
      {"garbage", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseTraceParent(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), "cannot parse traceparent");
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r->String(), c.want);
    }
  }
}

TEST_F(TracingTest, IncomingValidTraceparentIsKeptAndEchoed) {
  const std::string tp = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  TracedRequest r = SetTracingContext(Context(), tp);
  TraceContext tc = GetTraceContext(r.ctx);
  EXPECT_EQ(tc, (TraceContext{"00", "0af7651916cd43dd8448eb211c80319c", "b7ad6b7169203331", "01"}));
  EXPECT_EQ(r.traceparent, tp);
  EXPECT_THAT(out_->Str(), HasSubstr("level=DEBUG msg=\"Got traceparent from request\" span_id=b7ad6b7169203331 "
                                     "trace_id=0af7651916cd43dd8448eb211c80319c\n"));

  // Surrounding text is dropped from the echo.
  TracedRequest wrapped = SetTracingContext(Context(), "junk;" + tp + ";junk");
  // The response header is built from the parsed record, not copied from the request.
  EXPECT_EQ(wrapped.traceparent, tp);
}

TEST_F(TracingTest, IncomingInvalidTraceparentStartsANewTrace) {
  const std::string upper = "00-0AF7651916CD43DD8448EB211C80319C-B7AD6B7169203331-01";
  TracedRequest r = SetTracingContext(Context(), upper);
  EXPECT_THAT(r.traceparent, MatchesRegex("00-[0-9a-f]{32}-[0-9a-f]{16}-00"));
  // Rules out that the upper-case id was merely lowered and accepted; the flags also fall back
  // from "01" to "00".
  EXPECT_THAT(r.traceparent, Not(HasSubstr("0af7651916cd43dd")));
  EXPECT_THAT(out_->Str(), HasSubstr("level=WARN msg=\"Unable to parse traceparent header, generating new one\" "
                                     "error=\"cannot parse traceparent\" traceparent=" +
                                     upper + " span_id=<nil> trace_id=<nil>\n"));

  // The trace id here has 31 digits, one too few.
  const std::string shortTrace = "00-0af7651916cd43dd8448eb211c80319-b7ad6b7169203331-01";
  TracedRequest s = SetTracingContext(Context(), shortTrace);
  EXPECT_THAT(s.traceparent, MatchesRegex("00-[0-9a-f]{32}-[0-9a-f]{16}-00"));
}

TEST_F(TracingTest, MissingTraceparentStartsANewTrace) {
  TracedRequest r = SetTracingContext(Context(), "");
  EXPECT_THAT(r.traceparent, MatchesRegex("00-[0-9a-f]{32}-[0-9a-f]{16}-00"));
  // The handler's context and the response header must name the same trace, or caller and server
  // logs could not be matched.
  EXPECT_EQ(GetTraceParent(r.ctx), r.traceparent);
  EXPECT_THAT(out_->Str(), HasSubstr("msg=\"No traceparent in request, generating new one\""));
}

TEST_F(TracingTest, MiddlewareSetsTheResponseHeaderBeforeTheHandler) {
  const std::string tp = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  // Both callbacks append to one list, so the comparison checks their order as well as their
  // values. The header has to come first, since a handler may already send its response.
  std::vector<std::string> events;
  SetTracingContext(
      Context(), tp,
      [&](std::string_view name, std::string_view value) { events.push_back(std::string(name) + "=" + std::string(value)); },
      [&](const Context& ctx) { events.push_back("next " + GetTraceParent(ctx)); });
  EXPECT_EQ(events, (std::vector<std::string>{"traceparent=" + tp, "next " + tp}));
}

TEST_F(TracingTest, MiddlewarePassesTheRequestOnUntracedWhenRandomFails) {
  // The "request" value is a marker: finding it afterwards shows that the request's own context
  // came through the failure.
  Context requestCtx = Context().WithValue("request", std::string("r1"));
  // With no incoming value a new trace is needed, and a source without bytes fails on the first
  // draw.
  ScriptedRandom empty({});
  TracedRequest r = SetTracingContext(requestCtx, "", empty);
  EXPECT_EQ(r.traceparent, "");
  EXPECT_TRUE(GetTraceContext(r.ctx).IsEmpty());
  EXPECT_EQ(*r.ctx.ValueAs<std::string>("request"), "r1");
  EXPECT_THAT(out_->Str(), HasSubstr("level=WARN msg=\"unable generate trace context\" error=\"random source exhausted\""));
}

}  // namespace
}  // namespace tess::servicekit::tracing
