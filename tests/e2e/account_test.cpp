// health, ping and user against the fake platform, with the pre-run client-configuration check
// and remote log shipping, seen from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "tests/e2e/process.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Counted in nanoseconds, the unit in which the policy's lead times are sent. The LL suffixes keep
// the product in 64 bits, as 86400 * 10^9 does not fit in 32.
constexpr std::int64_t kDay = 86400LL * 1000000000LL;

// Each test gets its own fake platform, because googletest builds a new fixture per test, so
// recorded requests and replaced answers never leak from one test to another.
class Account : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body. The default routes come first so
  // that a test can then replace single ones with On().
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
  }
  // The global flags go in front, so the caller's list may start with further global flags such as
  // -v or directly with the command.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--api", fake.URL(), "--api-key", "key-123"});
    return RunTessellarium(args);
  }
  // Gives "METHOD path" strings in recorded order, covering every run since the last
  // ClearRequests(). A test with several runs must clear in between before it compares the list.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // Replaces only client_versions in the default configuration and sets the route again, so a
  // later call in the same test overrides an earlier one.
  void policy(Json versions) {
    Json cfg = FakePlatform::DefaultConfig();
    cfg["client_versions"] = std::move(versions);
    fake.On("GET", "/config", Answer::JSON(cfg));
  }
  // Dates are taken relative to the clock so the expected log levels do not change as time passes.
  // A negative count gives a date in the past.
  static std::string daysFromNow(int days) {
    auto t = std::chrono::system_clock::now() + std::chrono::hours(24 * days);
    return Time::FromSys(t).Format();
  }
  FakePlatform fake;
};

TEST_F(Account, HealthPingUser) {
  auto r = run({"health"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, FakePlatform::DefaultHealth().dump(2) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(paths(), ::testing::ElementsAre("GET /config", "GET /health"));
  for (const auto& req : fake.Requests()) {
    EXPECT_EQ(req.Header("Authorization"), "key-123");
    EXPECT_EQ(req.Header("User-Agent"), "tessellarium-cli/1.13.0");
  }
  // One trace for the run, a new parent id for each call.
  auto a = fake.Requests()[0].Header("traceparent"), b = fake.Requests()[1].Header("traceparent");
  // A W3C traceparent has 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55 characters. The first 35 are the
  // version, a dash and the trace id, so they must match while the whole values differ.
  ASSERT_EQ(a.size(), 55u);
  EXPECT_EQ(a.substr(0, 35), b.substr(0, 35));
  EXPECT_NE(a, b);

  fake.ClearRequests();
  // The surplus arguments must be ignored rather than refused.
  r = run({"ping", "extra", "args"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pong\n");
  EXPECT_THAT(paths(), ::testing::ElementsAre("GET /config", "GET /ping"));

  r = run({"user"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto user = Json::parse(r.out);
  EXPECT_EQ(user["email"], "alice@example.com");
  EXPECT_EQ(user["identities"].size(), 1u);
  EXPECT_EQ(user["identities"][0]["uid"], "id-1");
  // Compared as text because parsing would hide the key order and the two-space indentation.
  EXPECT_THAT(r.out, StartsWith("{\n  \"id\": 42,\n"));
  EXPECT_THAT(r.out, EndsWith("}\n"));
}

TEST_F(Account, FailuresArePlainOrApiErrors) {
  fake.On("GET", "/health", Answer::Text("db down", 503));
  auto r = run({"health"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error response from the server status: 503 body: db down\n");
  EXPECT_THAT(r.err, StartsWith("Error: error response from the server status: 503 body: db down\n"));

  fake.On("GET", "/user", Answer::JSON({{"message", "token expired"}}, 401));
  r = run({"user"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("> unauthorized: token expired status=401\n"));

  // A failed login with auth parameters ends the run before any call of its own.
  fake.ClearRequests();
  // run() sends the API key as a bare Authorization value, "key-123", and this login refuses it.
  // LoginWithAuthParams succeeds with a token, whose header reads "Bearer tok".
  r = run({"ping", "--auth-params", "api-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, EndsWith("invalid auth header\n"));
  // The configuration request is still there because the check runs before the login. GET /ping is
  // missing because the login failed.
  EXPECT_THAT(paths(), ::testing::ElementsAre("GET /config"));
}

TEST_F(Account, LoginWithAuthParams) {
  // Calls the program directly, since run() would add --api-key and this login needs the token.
  // The text after the semicolon has no effect on the result.
  auto r = RunTessellarium({"--api", fake.URL(), "-t", "tok", "--auth-params", "api-key;ignored", "ping"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The check runs with the plain authorization value; the command with the login's result.
  ASSERT_EQ(fake.Requests().size(), 2u);
  EXPECT_EQ(fake.Requests()[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(fake.Requests()[1].Header("Authorization"), "tok");
}

TEST_F(Account, VersionPolicy) {
  // The client reports itself as 1.13.0, which does not meet >=1.14.0, so the run stops before GET
  // /health.
  policy({{"minimum", {{"tessellarium-cli", ">=1.14.0"}}}});
  auto r = run({"health"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("level=ERROR msg=\"Current version is below minimal version\""));
  EXPECT_THAT(r.out, EndsWith("\nCLI version not supported\n"));
  EXPECT_THAT(r.err, StartsWith("Error: CLI version not supported\n"));
  EXPECT_THAT(paths(), ::testing::ElementsAre("GET /config"));

  // Version 1.13.0 meets the minimum and also matches <1.14.0, so the days left alone decide the
  // outcome: under 30 is a warning, under 7 an error, and a past date ends the run.
  auto deprecated = [&](int days) {
    policy({{"minimum", {{"tessellarium-cli", ">=1.0.0"}}},
            {"deprecated", {{"tessellarium-cli/<1.14.0", daysFromNow(days)}}},
            {"lead_time_error", 7 * kDay},
            {"lead_time_warning", 30 * kDay}});
  };
  deprecated(10);
  // 10 days lie between the two lead times, giving a WARN line, which needs -v to be shown.
  r = run({"-v", "ping"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("level=WARN msg=\"Current version is deprecated\" constraint=<1.14.0 current_version=1.13.0"));
  EXPECT_THAT(r.out, EndsWith("pong\n"));
  r = run({"ping"});
  EXPECT_EQ(r.out, "pong\n") << "a warning is not written at the default threshold";

  // 3 days are inside the 7-day error lead time. The line now appears without -v, yet the command
  // still runs and succeeds.
  deprecated(3);
  r = run({"ping"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("level=ERROR msg=\"Current version is deprecated\""));
  EXPECT_THAT(r.out, EndsWith("pong\n"));

  deprecated(-1);
  r = run({"ping"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, EndsWith("CLI version not supported\n"));
}

TEST_F(Account, FailingConfigurationEndsEveryCheckedCommand) {
  fake.On("GET", "/config", Answer::Text("", 500));
  // The first element names its type because the list's element type is deduced from it. hash and
  // info get no file, yet the configuration error is what they must report.
  for (std::vector<std::string> cmd : {std::vector<std::string>{"hash"}, {"health"}, {"user"}, {"info"}}) {
    auto r = run(cmd);
    EXPECT_EQ(r.status, 1) << cmd[0];
    // The answer has an empty body, so nothing stands between the two spaces after the colon.
    EXPECT_THAT(r.out, HasSubstr("> unknown_error:  status=500\n")) << cmd[0];
  }
  EXPECT_EQ(fake.Requests().size(), 4u) << "only /config was asked";
  fake.On("GET", "/config", Answer::Text("<html>oops</html>", 502, "text/html"));
  auto r = run({"hash"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error response from the server status: 502, body: <html>oops</html>\n");

  // Commands without the check never ask.
  fake.ClearRequests();
  r = run({"qes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no command provided\n");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(Account, RemoteLogging) {
  auto r = run({"--remote-logging", "--remote-logging-auth-header", "Logs abc", "-vv", "ping"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto uploads = fake.Requests("POST", "/metric/logs");
  // Fatal on failure, because the checks below read uploads[0].
  ASSERT_EQ(uploads.size(), 1u) << "everything goes out with the exit flush";
  EXPECT_EQ(uploads[0].Header("Authorization"), "Logs abc");
  EXPECT_EQ(uploads[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(uploads[0].Header("User-Agent"), "tessellarium-cli/1.13.0");
  EXPECT_EQ(uploads[0].Header("traceparent").size(), 55u);
  auto body = Json::parse(uploads[0].body);
  ASSERT_TRUE(body["records"].is_array());
  // "Flushing" is logged before the upload and so travels in it. "Flushed" can only be logged
  // afterwards, so it must appear in the local output and not in the body.
  bool sawFlushing = false;
  for (const auto& rec : body["records"]) {
    EXPECT_TRUE(rec.contains("time") && rec.contains("level") && rec.contains("message") && rec.contains("args"));
    EXPECT_FALSE(rec["args"].contains("span_id"));
    EXPECT_FALSE(rec["args"].contains("trace_id"));
    if (rec["message"] == "Flushing logs on exit") sawFlushing = true;
    EXPECT_NE(rec["message"], "Flushed logs on exit");
  }
  EXPECT_TRUE(sawFlushing);
  EXPECT_THAT(r.out, HasSubstr("msg=\"Flushed logs on exit\""));
  EXPECT_THAT(uploads[0].body, Not(HasSubstr("key-123"))) << "the API key is never shipped";

  r = run({"--remote-logging", "--remote-logging-batch-size", "0", "ping"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "remote-logging-batch-size must be at least 1\n");
}

}  // namespace
}  // namespace tess::e2e
