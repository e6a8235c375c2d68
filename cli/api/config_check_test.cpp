/*
 * Runs the version check against a fake platform whose policy each test sets, with a fixed clock
 * and the log captured as text. Most cases go through check, which returns a completed copy and
 * leaves the process-wide configuration alone; FetchConfig is tested apart because it writes
 * there. Since many outcomes differ only in what is logged, tests read the log as well as the
 * result.
 */
#include <gtest/gtest.h>

#include "cli/api/config_check.hpp"
#include "servicekit/log.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::api {
namespace {

namespace log = servicekit::log;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using namespace std::chrono_literals;

// One day in nanoseconds, the unit in which the policy gives its lead times: 86400 * 1000000000.
constexpr std::int64_t kDay = 86400LL * 1000000000LL;

class ConfigCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    out = std::make_shared<log::StringWriter>();
    log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
    // The whole process-wide state is saved before it is changed, and TearDown puts it back, so
    // tests do not affect each other.
    saved = config::Process();
    config::Process().Current.ApiURL = fake.URL();
    config::Process().Current.ZUVApiURL = fake.URL();
    // Recognizable old values, so a test can tell a field that was overwritten with an empty
    // string from one that was never touched.
    config::Process().Current.RootCAKey = "old-key";
    config::Process().Current.EPrescriptionStorage = "old-storage";
    config::Process().Flags.Api = "";
  }
  void TearDown() override {
    log::ResetDefault();
    config::Process() = saved;
  }
  // The platform's answer with this version policy.
  void policy(Json versions) {
    Json cfg = FakePlatform::DefaultConfig();
    cfg["client_versions"] = std::move(versions);
    fake.On("GET", "/config", Answer::JSON(cfg));
  }
  // Passes the fixture's clock, so the distance to a deprecation date does not depend on when the
  // test runs.
  Result<config::Config> check() {
    auto client = NewClient(config::LoginParams{.ApiURL = fake.URL(), .ZUVApiURL = fake.URL(), .Timeout = 5s});
    return GetApiConfigWithClient(Context::Background(), *client, clock);
  }
  // Searches everything captured so far for the level directly followed by the quoted message,
  // which ties the two to the same log line.
  bool logged(std::string_view level, std::string_view msg) {
    auto text = out->Str();
    return text.find(fmt::format("level={} msg=\"{}\"", level, msg)) != std::string::npos;
  }

  FakePlatform fake;
  std::shared_ptr<log::StringWriter> out;
  config::Settings saved;
  FakeClock clock{Time::Parse("2026-06-01T12:00:00Z")->Sys()};
};

// A policy with one deprecation. The minimum is low enough for the running version to pass, so the
// deprecation entry is reached; the lead times are 7 days for an error and 30 for a warning.
Json deprecatedIn(std::string key, std::string date) {
  return {{"minimum", {{"tessellarium-cli", ">=1.0.0"}}},
          {"deprecated", {{std::move(key), std::move(date)}}},
          {"lead_time_error", 7 * kDay},
          {"lead_time_warning", 30 * kDay}};
}

// The running version is 1.13.0, so ">=1.14.0" refuses it. The other two policies, one for another
// application and one unreadable, must let it run and only log.
TEST_F(ConfigCheckTest, MinimumVersion) {
  policy({{"minimum", {{"tessellarium-cli", ">=1.14.0"}}}});
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrVersionNotSupported));
  EXPECT_EQ(r.error().text(), "CLI version not supported");
  EXPECT_TRUE(logged("ERROR", "Current version is below minimal version")) << out->Str();
  EXPECT_NE(out->Str().find("minimal_version_constraint=\">=1.14.0\""), std::string::npos) << out->Str();

  policy({{"minimum", {{"other-app", ">=9.0.0"}}}});
  EXPECT_TRUE(check());
  EXPECT_TRUE(logged("WARN", "No minimal version found for CLI"));

  policy({{"minimum", {{"tessellarium-cli", "not a constraint"}}}});
  EXPECT_TRUE(check());
  EXPECT_TRUE(logged("ERROR", "Failed to parse minimal version"));
}

TEST_F(ConfigCheckTest, Deprecation) {
  // 10 days ahead: inside the warning lead time only.
  policy(deprecatedIn("tessellarium-cli/<1.14.0", "2026-06-11T12:00:00Z"));
  EXPECT_TRUE(check());
  EXPECT_TRUE(logged("WARN", "Current version is deprecated")) << out->Str();
  // Ten days is more than the 7-day error lead time, so the error level must not appear.
  EXPECT_FALSE(logged("ERROR", "Current version is deprecated"));
  // The buffer is emptied between cases; otherwise a line logged by an earlier one could satisfy a
  // later check.
  out->Take();

  // 3 days ahead: inside the error lead time; the command still runs.
  policy(deprecatedIn("tessellarium-cli/<1.14.0", "2026-06-04T12:00:00Z"));
  EXPECT_TRUE(check());
  EXPECT_TRUE(logged("ERROR", "Current version is deprecated"));
  out->Take();

  // Past: refused.
  policy(deprecatedIn("tessellarium-cli/<1.14.0", "2026-05-01T00:00:00Z"));
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrVersionNotSupported));
  out->Take();

  // A constraint that does not match this version, another application, and a key without a
  // constraint: none of them blocks.
  policy(deprecatedIn("tessellarium-cli/<1.13.0", "2026-05-01T00:00:00Z"));
  // The date has passed, but 1.13.0 is not below 1.13.0, so the entry does not apply.
  EXPECT_TRUE(check());
  policy(deprecatedIn("other-cli/<2.0.0", "2026-05-01T00:00:00Z"));
  EXPECT_TRUE(check());
  policy(deprecatedIn("tessellarium-cli", "2026-05-01T00:00:00Z"));
  EXPECT_TRUE(check());
  EXPECT_TRUE(logged("ERROR", "Failed to parse version constraint"));
}

TEST_F(ConfigCheckTest, UnknownAndUnparsableVersion) {
  ClientVersionsConfig p;
  // No ordinary version meets this minimum, so the first two successes show that the comparison
  // was skipped, and the last call shows that the policy does refuse a readable version.
  p.Minimum["tessellarium-cli"] = ">=99.0.0";
  EXPECT_TRUE(validateVersion(Context::Background(), p, "unknown", clock));
  EXPECT_TRUE(logged("WARN", "Version is unknown"));
  EXPECT_TRUE(validateVersion(Context::Background(), p, "one.two", clock));
  EXPECT_TRUE(logged("ERROR", "Failed to parse current version"));
  EXPECT_FALSE(validateVersion(Context::Background(), p, "1.13.0", clock));
}

TEST_F(ConfigCheckTest, FetchConfigCopiesKeysEvenWhenEmpty) {
  Json cfg = FakePlatform::DefaultConfig();
  // One key is sent empty and the other is left out. Both must end up empty, replacing the old
  // values instead of keeping them.
  cfg["root_ca_key"] = "";
  cfg.erase("eprescription_storage");
  fake.On("GET", "/config", Answer::JSON(cfg));
  // The client is built from the process-wide configuration, so this value must arrive as the
  // request's authorization.
  config::Process().AuthValue = "Bearer run-token";
  ASSERT_TRUE(FetchConfig(Context::Background()));
  EXPECT_EQ(config::Process().Current.RootCAKey, "");
  EXPECT_EQ(config::Process().Current.EPrescriptionStorage, "");
  auto reqs = fake.Requests("GET", "/config");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer run-token");

  cfg["root_ca_key"] = "new-key";
  cfg["eprescription_storage"] = "https://erx.example";
  fake.On("GET", "/config", Answer::JSON(cfg));
  ASSERT_TRUE(FetchConfig(Context::Background()));
  EXPECT_EQ(config::Process().Current.RootCAKey, "new-key");
  EXPECT_EQ(config::Process().Current.EPrescriptionStorage, "https://erx.example");

  // A failed fetch leaves the configuration alone and fails the step.
  fake.On("GET", "/config", Answer::JSON({{"message", "down"}}, 503));
  auto r = FetchConfig(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(config::Process().Current.RootCAKey, "new-key");
}


// A lead time past the 64-bit range is refused as the platform's config, not wrapped to -1ns
// (which silently dropped the deprecation error).
TEST_F(ConfigCheckTest, ALeadTimeThatDoesNotFitIsAnError) {
  // The date is 4 days ahead and the constraint matches, so the entry would log an error under the
  // usual 7-day lead time.
  Json versions = deprecatedIn("tessellarium-cli/<99.0.0", "2026-06-05T12:00:00Z");
  // This is 2^64 - 1, beyond the signed 64-bit range of a nanosecond count.
  versions["lead_time_error"] = std::numeric_limits<std::uint64_t>::max();
  policy(versions);
  auto r = check();
  ASSERT_FALSE(r);
  // The error names the offending number, so whoever reads it can find the bad policy value.
  EXPECT_NE(r.error().text().find("18446744073709551615"), std::string::npos) << r.error().text();
  EXPECT_FALSE(logged("WARN", "Current version is deprecated")) << out->Str();
}

}  // namespace
}  // namespace tess::cli::api
