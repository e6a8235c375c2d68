/*
 * Exercises the logging library from single formatted lines up to the process-wide default logger.
 * The text tests compare exact output, while the handler tests send records through a Logger into
 * a StringWriter, a probe or a bounded queue and read back what arrived. Handler output carries
 * the current time, so the helpers split it into lines and cut the time field before comparing.
 * The later tests replace the process-wide default logger and line output, which must be put back
 * afterwards or later tests would write to the wrong place.
 */
#include "servicekit/log.hpp"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "servicekit/console_logger.hpp"
#include "servicekit/tracing.hpp"

namespace tess::servicekit::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Sets TZ for the test's lifetime.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid once the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was unset before is removed again rather than set to an empty string, and the
  // final tzset makes the C library reread whichever state was restored.
  ~ScopedTZ() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Milliseconds are added to whole seconds, so at(1700000000, 7) ends in .007 and shows that the
// fraction is padded to three digits.
Value::TimePoint at(std::int64_t unixSeconds, int millis) {
  return Value::TimePoint(std::chrono::seconds(unixSeconds) + std::chrono::milliseconds(millis));
}

// The result has no trailing newline, which is why the format tests can compare whole strings.
std::string line(const Record& r) {
  std::string out;
  AppendTextRecord(out, r);
  return out;
}

// A newline at the very end adds no empty last element, so the size equals the number of lines
// written, and empty output gives an empty vector.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Drops the leading "time=... " of a text line.
std::string withoutTime(const std::string& l) { return l.substr(l.find(' ') + 1); }

// A level is named after the nearest named level at or below it plus the distance: 7 is WARN (4)
// plus 3. Only values under DEBUG count downwards, so -5 becomes DEBUG-1, while -2 is DEBUG+2 and
// not INFO-2.
TEST(Levels, NamesAndOffsets) {
  const std::vector<std::pair<Level, std::string>> cases = {
      {-8, "DEBUG-4"}, {-5, "DEBUG-1"}, {-4, "DEBUG"}, {-2, "DEBUG+2"}, {0, "INFO"}, {2, "INFO+2"},
      {4, "WARN"},     {7, "WARN+3"},   {8, "ERROR"},  {12, "ERROR+4"},
  };
  for (const auto& [level, name] : cases) EXPECT_EQ(LevelString(level), name) << level;
}

TEST(TextFormat, HeadWithLocalTimeInMillisecondsAndZone) {
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(line({at(1700000000, 7), LevelInfo, "hello", {}}), "time=2023-11-14T22:13:20.007Z level=INFO msg=hello");
  }
  {
    // POSIX zone strings count westwards as positive, so the minus sign means east: 22:13:20 UTC
    // plus 1:30 gives 23:43:20+01:30.
    ScopedTZ tz("XYZ-1:30");  // 1 h 30 min east of UTC
    EXPECT_EQ(line({at(1700000000, 999), LevelWarn + 1, "a b", {}}),
              "time=2023-11-14T23:43:20.999+01:30 level=WARN+1 msg=\"a b\"");
  }
  {
    // Five hours before the epoch falls on the previous day, so the date must be converted along
    // with the hour.
    ScopedTZ tz("XYZ5");  // 5 h west
    EXPECT_EQ(line({at(0, 0), LevelDebug, "x", {}}), "time=1969-12-31T19:00:00.000-05:00 level=DEBUG msg=x");
  }
}

TEST(TextFormat, QuotingOfValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[31mred", "\"\\x1b[31mred\""},
      {"del\x7f", "\"del\\x7f\""},
      {"bad\xff utf8", "\"bad\\xff utf8\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},  // overlong '/'
      {"back\\slash", "back\\slash"},
      {"<tag>&", "<tag>&"},
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
      {"rtl\xe2\x80\xae", "\"rtl\\u202e\""},
      {"nb\xc2\xa0sp", "\"nb\\u00a0sp\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& [in, want] : cases) {
    Record r{at(0, 0), LevelInfo, "m", {String("k", in)}};
    std::string l = line(r);
    // The attribute is the last one on the line, so everything after the three characters " k=" is
    // its value, even if it contains spaces.
    EXPECT_EQ(l.substr(l.find(" k=") + 3), want) << in;
  }
  // Keys and messages follow the same rule.
  Record r{at(0, 0), LevelInfo, "", {String("odd key", "v")}};
  EXPECT_THAT(line(r), HasSubstr("msg=\"\" \"odd key\"=v"));
}

// Groups are flattened into dotted keys, so b inside h inside g prints as g.h.b. A group without
// members leaves no trace, and a group with an empty name adds its members without a prefix. The
// JSON text is quoted because it contains double quotes itself.
TEST(TextFormat, AttributeKinds) {
  Record r{at(0, 0),
           LevelError,
           "failed",
           {Int("n", -3), Uint("u", 18446744073709551615ull), Float("f", 1.5), Bool("ok", false),
            Duration("d", 1500ms), ErrorAttr(Err::text("cannot open file")), Any("obj", json::Json{{"a", 1}}),
            Nil("none"), Group("g", {Int("a", 1), Group("h", {String("b", "x y")})}), Group("empty", {}),
            Group("", {Int("inline", 2)})}};
  // The time is cut off because no zone is fixed here and its text would depend on the machine.
  EXPECT_EQ(withoutTime(line(r)),
            "level=ERROR msg=failed n=-3 u=18446744073709551615 f=1.5 ok=false d=1.5s error=\"cannot open file\" "
            "obj=\"{\\\"a\\\":1}\" none=<nil> g.a=1 g.h.b=\"x y\" inline=2");
}

TEST(TextHandler, ThresholdAttrsAndGroups) {
  auto out = std::make_shared<StringWriter>();
  Logger logger(NewTextHandler(out, {LevelWarn}));
  logger.Info(Context(), "dropped");
  logger.Warn(Context(), "kept", Int("n", 1));
  // The order of calls matters: component is added before the group opens and stays at the top
  // level, while id and the later status fall inside it and print as req.id and req.status.
  Logger derived = logger.With({String("component", "client")}).WithGroup("req").With({Int("id", 7)});
  derived.Error(Context(), "call failed", Int("status", 500));
  EXPECT_FALSE(logger.Enabled(Context(), LevelInfo));
  EXPECT_TRUE(logger.Enabled(Context(), LevelWarn));

  auto lines = splitLines(out->Str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(withoutTime(lines[0]), "level=WARN msg=kept n=1");
  EXPECT_EQ(withoutTime(lines[1]), "level=ERROR msg=\"call failed\" component=client req.id=7 req.status=500");
}

TEST(TextHandler, ConcurrentLinesNeverInterleave) {
  auto out = std::make_shared<StringWriter>();
  Logger logger(NewTextHandler(out, {LevelInfo}));
  constexpr int kThreads = 8, kLines = 200;
  {
    // The inner block makes the jthread destructors join before the output is read, so no write
    // can still be running when the lines are counted.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) logger.Info(Context(), "tick", Int("thread", t), String("pad", std::string(64, 'x')));
      });
  }
  auto lines = splitLines(out->Str());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // The pattern has to match the whole line, so a fragment of another thread's record, or a
  // shortened pad, fails even if the total of 1600 lines is right.
  for (const auto& l : lines)
    ASSERT_THAT(l, MatchesRegex("time=[^ ]+ level=INFO msg=tick thread=[0-9] pad=x{64}"));
}

// The expected order is attributes bound by With, then those of the call, then the providers in
// the order they were added.
TEST(ContextPrintingHandler, AppendsContextValuesAfterTheRecordsAttributes) {
  auto out = std::make_shared<StringWriter>();
  auto printing = NewContextPrintingHandler(NewTextHandler(out, {LevelDebug}));
  printing->AddAttributeProvidersFromKeys({tracing::SpanIDKey(), tracing::TraceIDKey()});
  printing->AddAttributeProvider([](const Context&) { return std::vector<Attr>{String("extra", "1")}; });
  Logger logger(printing);

  // The third field, the parent id, is what appears as span_id.
  Context traced = tracing::WithTraceContext(
      Context(), {"00", "4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", "01"});
  logger.With({String("with", "w")}).Info(traced, "traced", Int("own", 2));
  logger.Info(Context(), "untraced");
  // A plain "span_id" value is not the tracing key.
  logger.Info(Context().WithValue("span_id", std::string("fake")), "plain key");

  auto lines = splitLines(out->Str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(withoutTime(lines[0]),
            "level=INFO msg=traced with=w own=2 span_id=00f067aa0ba902b7 trace_id=4bf92f3577b34da6a3ce929d0e0e4736 extra=1");
  // A key missing from the context prints as <nil> instead of being left out, so the set of fields
  // is the same on every line.
  EXPECT_EQ(withoutTime(lines[1]), "level=INFO msg=untraced span_id=<nil> trace_id=<nil> extra=1");
  EXPECT_EQ(withoutTime(lines[2]), "level=INFO msg=\"plain key\" span_id=<nil> trace_id=<nil> extra=1");
}

// Records what it receives; optionally fails or throws.
class ProbeHandler final : public Handler {
 public:
  enum class Mode { Ok, Fail, Throw };
  ProbeHandler(Level threshold, Mode mode) : threshold_(threshold), mode_(mode) {}
  bool Enabled(const Context&, Level level) const override { return level >= threshold_; }
  // The message is stored before the mode is applied, so a failing or throwing call still counts
  // as received.
  Result<void> Handle(const Context&, const Record& r) const override {
    seen.push_back(r.message);
    if (mode_ == Mode::Fail) return fail("probe failed");
    if (mode_ == Mode::Throw) throw std::runtime_error("probe threw");
    return {};
  }
  // Attributes and groups are ignored. The derived handler is a copy with its own list, so records
  // sent through it don't show up in this probe's seen.
  HandlerPtr WithAttrs(std::vector<Attr>) const override { return std::make_shared<ProbeHandler>(*this); }
  HandlerPtr WithGroup(std::string) const override { return std::make_shared<ProbeHandler>(*this); }
  // Mutable because Handle is const. Access isn't locked, so a probe is meant for one thread at a
  // time.
  mutable std::vector<std::string> seen;

 private:
  Level threshold_;
  Mode mode_;
};

TEST(FanoutHandler, CallsEveryEnabledHandlerAndCollectsFailures) {
  auto info = std::make_shared<ProbeHandler>(LevelInfo, ProbeHandler::Mode::Throw);
  auto error = std::make_shared<ProbeHandler>(LevelError, ProbeHandler::Mode::Fail);
  auto debug = std::make_shared<ProbeHandler>(LevelDebug, ProbeHandler::Mode::Ok);
  auto fan = NewFanoutHandler({info, error, debug});
  // One interested handler is enough to enable the fan-out, here debug, while a fan-out of error
  // alone refuses WARN.
  EXPECT_TRUE(fan->Enabled(Context(), LevelDebug));
  EXPECT_FALSE(NewFanoutHandler({error})->Enabled(Context(), LevelWarn));

  EXPECT_TRUE(fan->Handle(Context(), Record{{}, LevelDebug, "d", {}}));
  // The first handler throws and the second returns a failure, yet the third still runs. The
  // thrown text gets the prefix "log handler failed: ", the returned one stays as it is, and both
  // are joined by a newline in handler order.
  auto r = fan->Handle(Context(), Record{{}, LevelError, "e", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "log handler failed: probe threw\nprobe failed");
  EXPECT_THAT(info->seen, ElementsAre("e"));
  EXPECT_THAT(error->seen, ElementsAre("e"));
  EXPECT_THAT(debug->seen, ElementsAre("d", "e"));
  // The logger ignores the collected failures.
  Logger(fan).Error(Context(), "again");
  EXPECT_THAT(debug->seen, ElementsAre("d", "e", "again"));
}

TEST(QueueHandler, CopiesAttributesAndDropsWhenFull) {
  // With two slots, "first" and "second" fill the queue. The debug record stops at the threshold
  // and uses no slot, and the fourth is discarded without blocking the caller.
  auto queue = std::make_shared<RecordQueue>(2);
  Logger logger(NewQueueHandler(LevelInfo, queue));
  Logger scoped = logger.With({String("a", "1")}).WithGroup("g").With({String("b", "2")});
  scoped.Info(Context(), "first", Int("c", 3));
  logger.Debug(Context(), "below threshold");
  logger.Info(Context(), "second");
  logger.Info(Context(), "dropped: full");
  EXPECT_EQ(queue->Size(), 2u);

  Record r;
  // The deadline is a point in time, not a duration, so all the pops below share this one second.
  auto deadline = std::chrono::steady_clock::now() + 1s;
  ASSERT_EQ(queue->Pop(r, deadline), RecordQueue::PopStatus::Item);
  EXPECT_EQ(r.message, "first");
  // Only a and g are at the top level: b, bound after the group opened, and c, given in the call,
  // are both nested in g.
  ASSERT_EQ(r.attrs.size(), 2u);
  EXPECT_EQ(r.attrs[0].key, "a");
  EXPECT_EQ(r.attrs[1].key, "g");
  ASSERT_EQ(r.attrs[1].value.kind(), Value::Kind::Group);
  const auto& g = r.attrs[1].value.group();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].key, "b");
  EXPECT_EQ(g[1].key, "c");
  EXPECT_EQ(g[1].value.i64(), 3);

  // The first pop freed a slot, so the next record is refused because of the close and not for
  // lack of room. Closed is reported once the remaining record has been taken.
  queue->Close();
  logger.Info(Context(), "after close");
  ASSERT_EQ(queue->Pop(r, deadline), RecordQueue::PopStatus::Item);  // queued before the close
  EXPECT_EQ(r.message, "second");
  EXPECT_EQ(queue->Pop(r, deadline), RecordQueue::PopStatus::Closed);
}

TEST(QueueHandler, PopTimesOut) {
  RecordQueue queue(1);
  Record r;
  EXPECT_EQ(queue.Pop(r, std::chrono::steady_clock::now() + 5ms), RecordQueue::PopStatus::Timeout);
}

// The default logger and the standard line logger are process-wide: restore them after each test.
class DefaultLoggerTest : public ::testing::Test {
 protected:
  // Each test starts with no process logger installed and its line output captured in a new
  // writer.
  void SetUp() override {
    ResetDefault();
    lines_ = std::make_shared<StringWriter>();
    SetLineOutput(lines_);
  }
  void TearDown() override {
    ResetDefault();
    SetLineOutput(nullptr);
  }
  std::shared_ptr<StringWriter> lines_;
};

constexpr const char* kDatePrefix = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Here a Debug record is filtered out, but a legacy debug line is shown. A text that already ends
// in a newline gets no second one, hence four lines and no blank one.
TEST_F(DefaultLoggerTest, BeforeSetUpRecordsAndLegacyLinesGoToTheLineOutputWithADatePrefix) {
  Info(Context(), "starting", Int("n", 1));
  Debug(Context(), "not shown");
  legacy::Debug("fetching", 2);
  legacy::Warnf("retry in {}s", 5);
  PrintLine("already ends\n");
  auto lines = splitLines(lines_->Str());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], MatchesRegex(std::string(kDatePrefix) + "INFO starting n=1"));
  EXPECT_THAT(lines[1], MatchesRegex(std::string(kDatePrefix) + "\\[DEBUG\\] \\[fetching 2\\]"));
  EXPECT_THAT(lines[2], MatchesRegex(std::string(kDatePrefix) + "\\[WARN\\] \\[retry in 5s\\]"));
  EXPECT_THAT(lines[3], MatchesRegex(std::string(kDatePrefix) + "already ends"));
}

TEST_F(DefaultLoggerTest, AfterSetUpLegacyLinesAreInfoRecordsOfTheProcessLogger) {
  auto out = std::make_shared<StringWriter>();
  auto printing = NewContextPrintingHandler(NewTextHandler(out, {LevelInfo}));
  printing->AddAttributeProvidersFromKeys({tracing::SpanIDKey(), tracing::TraceIDKey()});
  SetDefault(Logger(printing));

  legacy::Debug("a", "b");
  legacy::Error(Err::text("boom"));
  legacy::Infof("100% {{done}}");  // no values: the format is used unchanged
  // The Ctx variants print the context's description as part of the message. The trace attributes
  // remain <nil> even for this traced context, so the handler doesn't receive it.
  Context traced = tracing::WithTraceContext(Context(), {"00", std::string(32, 'e'), std::string(16, 'f'), "00"});
  legacy::InfofCtx(traced, "n={}", 3);
  legacy::WarnCtx(Context(), "w");
  EXPECT_EQ(lines_->Str(), "");
  auto lines = splitLines(out->Str());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(withoutTime(lines[0]), "level=INFO msg=\"[DEBUG] [a b]\" span_id=<nil> trace_id=<nil>");
  EXPECT_EQ(withoutTime(lines[1]), "level=INFO msg=\"[ERROR] [boom]\" span_id=<nil> trace_id=<nil>");
  EXPECT_EQ(withoutTime(lines[2]), "level=INFO msg=\"[INFO] [100% {{done}}]\" span_id=<nil> trace_id=<nil>");
  EXPECT_EQ(withoutTime(lines[3]), "level=INFO msg=\"[INFO] [context.Background.WithTrace(00-" + std::string(32, 'e') +
                                       "-" + std::string(16, 'f') + "-00) n=3]\" span_id=<nil> trace_id=<nil>");
  EXPECT_EQ(withoutTime(lines[4]), "level=INFO msg=\"[WARN] [context.Background w]\" span_id=<nil> trace_id=<nil>");
}

// A legacy error becomes an INFO record with its severity only in the message, so a WARN threshold
// hides it, and it doesn't fall back to the line output either.
TEST_F(DefaultLoggerTest, AfterSetUpLegacyLinesNeedTheInfoThreshold) {
  auto out = std::make_shared<StringWriter>();
  SetDefault(Logger(NewTextHandler(out, {LevelWarn})));
  legacy::Error("hidden at WARN");
  EXPECT_EQ(out->Str(), "");
  EXPECT_EQ(lines_->Str(), "");
}

TEST(LegacyLogger, LevelsAndFatal) {
  auto lines = std::make_shared<StringWriter>();
  ResetDefault();
  SetLineOutput(lines);
  // Verbosity 1 lets warnings and errors through, and 0 below leaves only errors, which gives the
  // three expected lines.
  legacy::ConsoleLogger quiet(1);
  quiet.Debug({"d"});
  quiet.Info({"i"});
  quiet.Warn({"w"});
  quiet.Error({"e"});
  legacy::ConsoleLogger errorsOnly(0);
  errorsOnly.Warnf("w");
  errorsOnly.Errorf("e2");
  // The shared output is restored before the assertions, since a failed ASSERT leaves the test at
  // once.
  SetLineOutput(nullptr);
  auto got = splitLines(lines->Str());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0], HasSubstr("[WARN] [w]"));
  EXPECT_THAT(got[1], HasSubstr("[ERROR] [e]"));
  EXPECT_THAT(got[2], HasSubstr("[ERROR] [e2]"));

  EXPECT_EQ(legacy::FormatLine("[INFO]", {}), "[INFO] []");
  try {
    // Fatalf reports by throwing, and what() holds the formatted text without level tag or
    // brackets. Reaching the next statement means it returned, which fails the test.
    legacy::Fatalf("bad state {}", 42);
    FAIL() << "Fatalf returned";
  } catch (const legacy::FatalError& e) {
    EXPECT_STREQ(e.what(), "bad state 42");
  }
  EXPECT_THROW(legacy::Fatal("x", 1), legacy::FatalError);
}

}  // namespace
}  // namespace tess::servicekit::log
