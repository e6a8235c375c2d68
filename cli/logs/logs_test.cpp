/*
 * Checks which threshold the verbose count and LOG_LEVEL give, which records then reach the text
 * and remote handlers, and where the process output goes. Tests that inspect log lines mostly pass
 * a StringWriter as `out`, while those about the real streams capture standard output or standard
 * error. Environment, default logger and output switch belong to the whole process, so ScopedEnv
 * and the fixture's TearDown undo changes to them and no test depends on the one before.
 */
#include "cli/logs/logs.hpp"

#include <cstdlib>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "servicekit/console_logger.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::logs {
namespace {

namespace log = servicekit::log;
namespace tracing = servicekit::tracing;
using ::testing::HasSubstr;

// Sets one variable for a scope, or unsets it when the value is null, and restores the earlier
// state at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable was unset, which is kept apart from set to an empty string.
  std::optional<std::string> old_;
};

std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Cuts through the first space to drop the varying time field; a line without a space stays whole
// because npos + 1 wraps to 0.
std::string withoutTime(const std::string& l) { return l.substr(l.find(' ') + 1); }

class LogsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    log::ResetDefault();
    SetOutputToStderr(false);
  }
};

TEST_F(LogsTest, VerboseCountWinsOverLogLevel) {
  ScopedEnv env("LOG_LEVEL", "DEBUG");
  EXPECT_EQ(Threshold(1), log::LevelWarn);
  EXPECT_EQ(Threshold(2), log::LevelInfo);
  EXPECT_EQ(Threshold(3), log::LevelDebug);
  // 8 - 4 * 4 = -8, one step below DEBUG.
  EXPECT_EQ(Threshold(4), -8);
  // The count is capped at 1048576, giving 8 - 4194304 = -4194296; uncapped, the multiplication
  // would overflow int.
  EXPECT_LT(Threshold(std::numeric_limits<int>::max()), -1000000);
  EXPECT_EQ(Threshold(0), log::LevelDebug);
}

TEST_F(LogsTest, LogLevelValues) {
  struct Case {
    std::optional<std::string> value;
    Level want;
    std::string warning;
  };
  const std::string tail = ". Expected one of DEBUG, INFO, WARN, WARNING, ERROR. Defaulting to ERROR.\n";
  const std::vector<Case> cases = {
      {std::nullopt, log::LevelError, ""},
      {"", log::LevelError, ""},
      {"   ", log::LevelError, ""},
      {" info ", log::LevelInfo, ""},
      {"debug", log::LevelDebug, ""},
      {"Warn", log::LevelWarn, ""},
      {"WARNING", log::LevelWarn, ""},
      {"\terror\n", log::LevelError, ""},
      {"verbose", log::LevelError, "WARNING: Unknown LOG_LEVEL \"verbose\"" + tail},
      {" trace ", log::LevelError, "WARNING: Unknown LOG_LEVEL \"trace\"" + tail},
      {"a\"b\x01", log::LevelError, "WARNING: Unknown LOG_LEVEL \"a\\\"b\\x01\"" + tail},
  };
  for (const auto& c : cases) {
    std::string warned;
    Level got = ParseLogLevelValue(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt,
                                   [&](std::string_view w) { warned += w; });
    EXPECT_EQ(got, c.want) << c.value.value_or("<unset>");
    // Comparing with an empty string also proves that the accepted values give no warning.
    EXPECT_EQ(warned, c.warning);
  }
}

TEST_F(LogsTest, LogLevelFromTheEnvironmentWarnsOnStandardError) {
  {
    ScopedEnv env("LOG_LEVEL", " info ");
    EXPECT_EQ(Threshold(0), log::LevelInfo);
  }
  ScopedEnv env("LOG_LEVEL", "verbose");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ParseLogLevel(), log::LevelError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: Unknown LOG_LEVEL \"verbose\". Expected one of DEBUG, INFO, WARN, WARNING, ERROR. "
            "Defaulting to ERROR.\n");
}

TEST_F(LogsTest, DefaultThresholdWritesOnlyErrorsWithTraceIds) {
  ScopedEnv env("LOG_LEVEL", nullptr);
  auto out = std::make_shared<log::StringWriter>();
  auto flush = InitLogger({.verbose = 0, .remote = {}, .out = out});
  EXPECT_FALSE(flush);

  Context ctx = tracing::WithTraceContext(Context(), {"00", std::string(32, 'a'), std::string(16, 'b'), "00"});
  // WARN is 4, below the ERROR threshold of 8, so this record is dropped.
  log::Warn(ctx, "near deprecation");
  log::Error(ctx, "Unable to reach platform", log::ErrorAttr(Err::text("timeout")));
  log::Error(Context(), "no trace");
  // Bridged as an INFO record, it is dropped at ERROR too, which leaves two lines from four calls.
  log::legacy::Error("legacy lines are INFO records");
  auto lines = splitLines(out->Str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("time=[0-9T:.+Z-]+ level=ERROR .*"));
  EXPECT_EQ(withoutTime(lines[0]), "level=ERROR msg=\"Unable to reach platform\" error=timeout span_id=" +
                                       std::string(16, 'b') + " trace_id=" + std::string(32, 'a'));
  EXPECT_EQ(withoutTime(lines[1]), "level=ERROR msg=\"no trace\" span_id=<nil> trace_id=<nil>");
}

TEST_F(LogsTest, LegacyDebugLineAtInfoThreshold) {
  auto out = std::make_shared<log::StringWriter>();
  InitLogger({.verbose = 2, .remote = {}, .out = out});
  // The bridge turns even a legacy debug line into INFO, level 0, so it passes here, while the
  // DEBUG record after it, at -4, does not.
  log::legacy::Debug("claims", 3);
  log::Debug(Context(), "hidden at INFO");
  auto lines = splitLines(out->Str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(withoutTime(lines[0]), "level=INFO msg=\"[DEBUG] [claims 3]\" span_id=<nil> trace_id=<nil>");
}

TEST_F(LogsTest, RemoteHandlerSitsBesideTheTextHandlerWithoutTraceIds) {
  auto out = std::make_shared<log::StringWriter>();
  auto queue = std::make_shared<log::RecordQueue>(10);
  // Starts at a value no verbose count can give, so the check below proves that the factory
  // received the computed threshold.
  Level seenThreshold = 100;
  bool flushed = false;
  auto flush = InitLogger({.verbose = 1, .remote = [&](Level threshold) {
                             seenThreshold = threshold;
                             return RemoteHandler{log::NewQueueHandler(threshold, queue), [&] { flushed = true; }};
                           },
                           .out = out});
  EXPECT_EQ(seenThreshold, log::LevelWarn);
  ASSERT_TRUE(flush);

  Context ctx = tracing::WithTraceContext(Context(), {"00", std::string(32, 'c'), std::string(16, 'd'), "00"});
  log::Info(ctx, "below");
  log::Warn(ctx, "shipped", log::Int("n", 1));
  EXPECT_EQ(splitLines(out->Str()).size(), 1u);
  EXPECT_THAT(out->Str(), HasSubstr("msg=shipped n=1 span_id=dddddddddddddddd"));
  ASSERT_EQ(queue->Size(), 1u);
  log::Record r;
  queue->Pop(r, std::chrono::steady_clock::now());
  EXPECT_EQ(r.message, "shipped");
  // The queued record has just its own attribute: the ids in the text line are added by the
  // context handler, which the remote handler does not pass through.
  ASSERT_EQ(r.attrs.size(), 1u);
  EXPECT_EQ(r.attrs[0].key, "n");
  flush();
  EXPECT_TRUE(flushed);
}

TEST_F(LogsTest, ProcessOutputSwitchesToStandardError) {
  ScopedEnv env("LOG_LEVEL", nullptr);
  // A null writer selects ProcessOutput(), the writer that follows the switch.
  InitLogger({.verbose = 0, .remote = {}, .out = nullptr});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log::Error(Context(), "to stdout");
  // Switched after InitLogger, to show that the installed handler needs no rebuilding.
  SetOutputToStderr();
  EXPECT_TRUE(OutputIsStderr());
  log::Error(Context(), "to stderr");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr("msg=\"to stdout\""));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("to stderr")));
  EXPECT_THAT(err, HasSubstr("msg=\"to stderr\""));
}

}  // namespace
}  // namespace tess::cli::logs
