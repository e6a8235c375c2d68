// qes and the signing-process commands against the fake platform, seen from outside: what each
// command sends, what it prints, and where the framework refuses a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/process.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/signing_routes.hpp"

namespace tess::e2e {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test starts a fake platform, runs the command line against it and compares exit status,
// both output streams and the recorded requests. The helper run() puts the platform's address and
// an API key in front of the arguments, so a test writes just the command itself. The helper
// calls() turns the recorded requests into short texts that can be compared as an exact list. The
// request log grows over the runs of one test, so a test clears it before it compares the calls of
// the next run alone.
class SigningProcessCommands : public ::testing::Test {
 protected:
  // The server has to be up before run() asks for its URL. A failed start ends the set-up here,
  // and the test body is then skipped.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    fakeplatform::InstallSigningRoutes(fake);
  }
  ProcessResult run(std::vector<std::string> args) {
    // The arguments are a copy, so the insertion leaves the caller's list alone: {"qes", "check"}
    // becomes --api, the URL, --api-key, key-123, qes, check.
    args.insert(args.begin(), {"--api", fake.URL(), "--api-key", "key-123"});
    return RunTessellarium(args);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // The question mark is added only for a non-empty query, so a plain call reads "GET /config"
    // and not "GET /config?".
    for (const auto& r : fake.Requests()) out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
  FakePlatform fake;
};

TEST_F(SigningProcessCommands, QesAloneFailsWithoutAnyRequest) {
  auto r = run({"qes"});
  EXPECT_EQ(r.status, 1);
  // The message goes to both streams: bare on standard output, with the "Error: " prefix on
  // standard error, where more text may follow.
  EXPECT_EQ(r.out, "no command provided\n");
  EXPECT_THAT(r.err, StartsWith("Error: no command provided\n"));
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SigningProcessCommands, QesCheck) {
  // The required flag is checked after the pre-run configuration check.
  auto r = run({"qes", "check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("mobile-number"));
  EXPECT_THAT(calls(), ElementsAre("GET /config"));

  fake.ClearRequests();
  // The answer carries a member the command does not print ("extra") and the characters <, & and
  // >. The expected text lacks the one and escapes the others, so the output is encoded anew from
  // chosen fields and not copied through.
  fake.On("POST", "/user/identity/signing-status",
          Answer::JSON({{"StatusForSigningResponse",
                         Json::array({{{"jurisdiction", "zertes"}, {"signatureLevel", "qes"}, {"status", "OK <&>"},
                                       {"expirationDate", "2027-01-02T03:04:05Z"}, {"extra", 1}}})}}));
  r = run({"qes", "check", "--mobile-number", "+41790000000"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"StatusForSigningResponse\": [\n"
            "    {\n"
            "      \"jurisdiction\": \"zertes\",\n"
            "      \"signatureLevel\": \"qes\",\n"
            "      \"status\": \"OK \\u003c\\u0026\\u003e\",\n"
            "      \"expirationDate\": \"2027-01-02T03:04:05Z\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_THAT(calls(), ElementsAre("GET /config", "POST /user/identity/signing-status"));
  auto sent = fake.Requests("POST", "/user/identity/signing-status").at(0);
  // The body is compared as text, so the line break at its end counts too.
  EXPECT_EQ(sent.body, "{\"phone_number\":\"+41790000000\"}\n");
  EXPECT_EQ(sent.Header("Authorization"), "key-123");

  // The platform's message is the whole error.
  fake.On("POST", "/user/identity/signing-status", Answer::JSON({{"message", "number unknown"}}, 403));
  r = run({"qes", "check", "--mobile-number", "1"});
  EXPECT_EQ(r.status, 1);
  // No "Error: " prefix and no status code here, just the message and a line break.
  EXPECT_EQ(r.out, "number unknown\n");
}

TEST_F(SigningProcessCommands, CreateGetListCancel) {
  auto r = run({"signing-process", "create", "--name", "Q&A <final>"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // "<", ">" and "&" are printed as they are; exactly one line break at the end.
  EXPECT_EQ(r.out, fakeplatform::SigningProcessRecord("sp_1", "Q&A <final>", false).dump(2) + "\n");
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"Q&A <final>\""));
  auto created = fake.Requests("POST", "/signing-processes").at(0);
  EXPECT_EQ(created.body, "{\"name\":\"Q\\u0026A \\u003cfinal\\u003e\"}\n");

  r = run({"signing-process", "create", "--name", "Solo", "--is-individual"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The log has not been cleared since the first create, so this is entry 1. The member
  // is_individual appears only with its flag; the first body had none.
  EXPECT_EQ(fake.Requests("POST", "/signing-processes").at(1).body, "{\"name\":\"Solo\",\"is_individual\":true}\n");

  fake.ClearRequests();
  r = run({"signing-process", "get", "sp_2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, fakeplatform::SigningProcessRecord("sp_2", "Solo", true).dump(2) + "\n");
  EXPECT_THAT(calls(), ElementsAre("GET /config", "GET /signing-processes/sp_2"));

  // Listing: include_empty always, paging and the sort key only when given.
  fake.ClearRequests();
  r = run({"signing-process", "list"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Parsing gives the count and the values. The text checks below cover what parsing loses:
  // unescaped characters, the indentation and process_id as the first member.
  Json page = Json::parse(r.out);
  EXPECT_EQ(page["content"].size(), 2u);
  EXPECT_EQ(page["content"][0]["name"], "Q&A <final>");
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"Q&A <final>\""));
  EXPECT_THAT(r.out, StartsWith("{\n  \"content\": [\n    {\n      \"process_id\": \"sp_1\",\n"));
  EXPECT_THAT(calls(), ElementsAre("GET /config", "GET /signing-processes?include_empty=true"));
  fake.ClearRequests();
  r = run({"signing-process", "list", "--sort", "name", "--order", "desc", "--page", "2", "--size", "5"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The options are renamed on the way: --sort name becomes by=process_name, and --order desc
  // becomes sort=desc. The parameters are expected in alphabetical order, whatever the order of
  // the options.
  EXPECT_THAT(calls(),
              ElementsAre("GET /config", "GET /signing-processes?by=process_name&include_empty=true&page=2&size=5&sort=desc"));

  // Cancel prints nothing; an empty note sends {}.
  fake.ClearRequests();
  r = run({"signing-process", "cancel", "sp_1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  // Unlike the create body, the cancel body has no line break at its end.
  EXPECT_EQ(fake.Requests("POST", "/signing-processes/sp_1/cancel").at(0).body, "{}");
  r = run({"signing-process", "cancel", "sp_2", "--note", "Process cancelled due to changes"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fake.Requests("POST", "/signing-processes/sp_2/cancel").at(0).body,
            "{\"note\":\"Process cancelled due to changes\"}");

  // The platform's failures arrive as they are.
  r = run({"signing-process", "get", "sp_9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("> not_found: signing process not found status=404\n"));
  // An identifier is one path segment.
  fake.ClearRequests();
  r = run({"signing-process", "get", "a/b?c"});
  // Unescaped, the slash would start a second path segment and the question mark a query, so the
  // request would name another resource.
  EXPECT_THAT(calls(), ElementsAre("GET /config", "GET /signing-processes/a%2Fb%3Fc"));
}

TEST_F(SigningProcessCommands, FrameworkRefusals) {
  // A positional argument is refused before the pre-run check, a missing name after it.
  auto r = run({"signing-process", "create", "extra", "--name", "n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("unknown command \"extra\" for \"tessellarium signing-process create\""));
  EXPECT_TRUE(fake.Requests().empty());

  r = run({"signing-process", "create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("name"));
  EXPECT_THAT(calls(), ElementsAre("GET /config"));

  fake.ClearRequests();
  r = run({"signing-process", "cancel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("accepts 1 arg(s), received 0"));
  // The number of arguments is checked before the configuration is fetched, so the log stays empty
  // for the next run.
  EXPECT_TRUE(fake.Requests().empty());

  // A failed login with auth parameters ends the run before any signing-process call.
  r = run({"signing-process", "list", "--auth-params", "api-key"});
  EXPECT_EQ(r.status, 1);
  // The single entry belongs to this run: the configuration was fetched, and no request for the
  // list followed.
  EXPECT_THAT(calls(), ElementsAre("GET /config"));

  // The group alone prints its help and asks nothing.
  r = run({"signing-process"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("Manage signing processes"));
  // The log was not cleared after the failed login, so this entry is still that run's. The group's
  // own run has added nothing.
  EXPECT_THAT(calls(), ElementsAre("GET /config"));
}

}  // namespace
}  // namespace tess::e2e
