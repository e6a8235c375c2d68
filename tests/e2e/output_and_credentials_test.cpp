// Results that cannot be written, credentials that cannot travel as headers, and request bodies
// redirected to another origin, seen from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/process.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/signing_routes.hpp"

namespace tess::e2e {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using ::testing::HasSubstr;
using ::testing::Not;

// GoogleTest builds a new fixture object for each test, so the request log in `fake` starts out
// empty every time and the counts below cover one test's runs only.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no command runs against a
    // platform that did not start.
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    fakeplatform::InstallSigningRoutes(fake);
  }
  // Takes the list by value and puts the platform flags in front, ahead of the command name:
  // {"ping"} becomes --api <URL> --api-key key-123 ping. The caller's list stays unchanged.
  std::vector<std::string> withPlatform(std::vector<std::string> args) {
    args.insert(args.begin(), {"--api", fake.URL(), "--api-key", "key-123"});
    return args;
  }
  FakePlatform fake;
};

TEST_F(Commands, AResultThatCannotBeWrittenFails) {
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},
      {"--version"},
      {"ping"},
      {"health"},
      {"user"},
      {"signing-process", "list"},
      {"signing-process", "create", "--name", "n"},
      {"qes", "check", "--mobile-number", "+41790000000"},
  };
  // Each command runs twice with the same arguments. The /dev/null run is the control: it has to
  // succeed, so that status 1 with /dev/full, where Linux fails every write for lack of space, can
  // be put down to the output alone.
  for (const auto& cmd : commands) {
    const std::string name = ::testing::PrintToString(cmd);
    auto ok = RunTessellariumTo("/dev/null", withPlatform(cmd));
    EXPECT_EQ(ok.status, 0) << name << ok.err;
    auto full = RunTessellariumTo("/dev/full", withPlatform(cmd));
    EXPECT_EQ(full.status, 1) << name << full.err;
    EXPECT_THAT(full.err, HasSubstr("Error: error writing standard output")) << name;
  }
}

TEST_F(Commands, QesCheckLogsAFailedWrite) {
  auto r = RunTessellariumTo("/dev/full", withPlatform({"--remote-logging", "qes", "check", "--mobile-number", "1"}));
  EXPECT_EQ(r.status, 1) << r.err;
  auto uploads = fake.Requests("POST", "/metric/logs");
  // Fatal, because uploads[0] is read below.
  ASSERT_EQ(uploads.size(), 1u);
  // The level check inside the loop runs only for a matching record, so without this flag a log
  // lacking the message would pass.
  bool logged = false;
  const Json body = Json::parse(uploads[0].body);
  for (const auto& rec : body["records"]) {
    if (rec["message"] == "Could not encode QES check response as JSON") {
      logged = true;
      EXPECT_EQ(rec["level"], "ERROR");
    }
  }
  EXPECT_TRUE(logged) << uploads[0].body;
}

TEST_F(Commands, CredentialsWithLineBreaksAreRefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{"--token", "abc\r\nX-Injected: yes"}, {}, "the token (--token or TS_TOKEN)"},
      {{"-t", "abc\nX-Injected: yes"}, {}, "the token (--token or TS_TOKEN)"},
      {{"--api-key", "abc\r\nX-Injected: yes"}, {}, "the API key (--api-key or TS_APIKEY)"},
      // Read from a file with CRLF line ends: the trailing CR is refused, not trimmed.
      {{}, {{"TS_TOKEN", "abc\r"}}, "the token (--token or TS_TOKEN)"},
      {{}, {{"TS_APIKEY", "abc\r"}}, "the API key (--api-key or TS_APIKEY)"},
      {{"--remote-logging", "--remote-logging-auth-header", "Logs abc\r\nX-Injected: yes"},
       {},
       "the remote logging auth header (--remote-logging-auth-header)"},
  };
  for (const auto& c : cases) {
    // Built by hand instead of with withPlatform, whose valid --api-key would compete with the
    // credential under test.
    std::vector<std::string> args = {"--api", fake.URL()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("ping");
    auto r = RunTessellarium(args, c.env);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "Error loading config: " + c.what +
                         " holds a carriage return, line feed or NUL character, which no request header can carry\n");
    // Every refused value contains "abc", so its absence from both streams shows that the error
    // names the source without echoing the secret.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("abc")));
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(Commands, ABodyIsNotRedirectedToAnotherOrigin) {
  FakePlatform other;
  ASSERT_TRUE(other.Start());
  // Answers any request with success, so a redirect that was followed would be recorded here.
  other.On("*", ".*", Answer::JSON({{"id", "stolen"}}));
  // Both statuses tell a client to repeat the same method and body, so following one would hand
  // the POST body to the other server.
  for (int status : {307, 308}) {
    fake.On("POST", "/signing-processes", Answer::Redirect(other.URL() + "/signing-processes#k", status));
    fake.On("POST", "/user/identity/signing-status", Answer::Redirect(other.URL() + "/status", status));
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"signing-process", "create", "--name", "secret plan"},
          std::vector<std::string>{"qes", "check", "--mobile-number", "+41790000000"}}) {
      auto r = RunTessellarium(withPlatform(cmd));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr(std::to_string(status))) << r.out;
      EXPECT_THAT(r.out, HasSubstr("another origin")) << r.out;
    }
  }
  // Covers all four runs, two statuses times two commands.
  EXPECT_TRUE(other.Requests().empty());
}

}  // namespace
}  // namespace tess::e2e
