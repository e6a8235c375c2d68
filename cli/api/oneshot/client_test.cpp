// The one-shot identification client against the fake platform: the three calls, problem
// replies, the evidence stream and its 404 marker, and evidence paths that would leave the host.
#include <gtest/gtest.h>

#include "cli/api/oneshot/client.hpp"
#include "platform/transport/transport.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::api::oneshot {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
namespace log = servicekit::log;

// Besides the fake platform, this fixture replaces the process-wide logger with one that writes to
// a string, so tests can check what the client logs as well as what it returns.
class Oneshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    auto c = servicekit::tracing::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
    logs = std::make_shared<log::StringWriter>();
    // Debug level lets every line of the client through, including those written before a request
    // is sent.
    log::SetDefault(log::Logger(log::NewTextHandler(logs, {log::LevelDebug})));
  }
  // The logger outlives the fixture, so it is put back; otherwise later tests would go on writing
  // into this test's buffer.
  void TearDown() override { log::ResetDefault(); }
  // The identity provider lives at the root of the same fake and the one-shot service below
  // "base". With an empty "auth" no token is fetched, so a call leaves a single request in the
  // log.
  std::shared_ptr<const Client> client(std::string base, std::string auth = "") {
    // As the document service builds it: the platform transport (tracing header, user agent).
    net::Client hc(platform::transport::NewTessellariumTransport("tessellarium-cli/1.13.0", ""), {.timeout = std::chrono::seconds(5)});
    return NewClient(std::move(base), hc, pdf::authentication::NewKeycloakClient(fake.URL(), auth, "cli", "acme"));
  }
  std::shared_ptr<const Client> client() { return client(fake.URL() + "/oneshot"); }
  // Fits only calls made without a "user|password" value, because a token request would be
  // recorded here too.
  fakeplatform::Recorded only() {
    auto reqs = fake.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? fakeplatform::Recorded{} : reqs[0];
  }
  FakePlatform fake;
  Context ctx;
  std::shared_ptr<log::StringWriter> logs;
};

// Checks the whole request text and then the two things that depend on settings: the language
// header and the provider's token.
TEST_F(Oneshot, CreateProcess) {
  fake.On("POST", "/oneshot/process", Answer::JSON({{"processID", "p-1"}, {"process_url", "u"}, {"start_url", "s"}}));
  CreateProcessRequest req;
  req.Reference = "ref";
  req.Documents = {{"a.pdf", "https://docs/a.pdf?x=1&y=2", std::nullopt},
                   {"b.pdf", "https://docs/b.pdf", SignaturePosition{2, 10.5, 20, 40, 90, "relative"}}};
  auto r = client()->CreateProcess(ctx, req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ProcessID, "p-1");
  EXPECT_EQ(r->StartURL, "s");
  auto got = only();
  EXPECT_EQ(got.query, "name=qes-ident-oneshot-zozoze");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_FALSE(got.HasHeader("Accept-Language"));
  EXPECT_FALSE(got.Header("traceparent").empty());
  // Literal text pins the key order of jsonFields() and shows that empty fields are sent too.
  EXPECT_EQ(got.body,
            R"({"reference":"ref","id_provider":"","require_aml_compliance":false,"redirect_success_url":"",)"
            R"("redirect_failure_url":"","webhook_url":"","citizenship":"","date_of_birth":"","first_name":"",)"
            R"("last_name":"","phone_number":"","documents":[{"filename":"a.pdf","url":"https://docs/a.pdf?x=1\u0026y=2",)"
            R"("position":null},{"filename":"b.pdf","url":"https://docs/b.pdf","position":{"pageNo":2,"llx":10.5,)"
            R"("lly":20,"height":40,"rotate":90,"positioning":"relative"}}],"jurisdiction":"","legal_weight":"",)"
            R"("accept_language":"","gender":"","email":""})");
  EXPECT_NE(logs->Str().find("CreateProcess got http response"), std::string::npos);

  // The language travels as a header as well; a "user|password" value as the provider's token.
  fake.ClearRequests();
  req.AcceptLanguage = "de-CH";
  ASSERT_TRUE(client(fake.URL() + "/oneshot", "alice|wonderland")->CreateProcess(ctx, req));
  // The token exchange goes to the same fake, so the request is picked by method and path instead
  // of through only().
  auto sent = fake.Requests("POST", "/oneshot/process").at(0);
  EXPECT_EQ(sent.Header("Accept-Language"), "de-CH");
  EXPECT_EQ(sent.BodyJSON().value()["accept_language"], "de-CH");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer idp-password-token");
}

// Each case gives the reply, the expected error and, where there is one, the logged line. The
// returned text is "type - title"; the detail "x" or "d" may appear in the log only. The 201 case
// shows that a problem is read from any status other than 200, and the last two that a body
// without JSON gives the reader's error.
TEST_F(Oneshot, ProblemReplies) {
  struct Case {
    Answer answer;
    std::string error;  // "*": the JSON reader's error
    std::string logged;
  } cases[] = {
      {Answer::Text("", 200), "empty response when CreateProcess", ""},
      {Answer::JSON({{"type", "validation"}, {"title", "Bad Request"}, {"detail", "x"},
                     {"validation_errors", Json::array({{{"field", "email"}, {"value", 3}, {"reason", "r"}}})}}, 400),
       "validation - Bad Request", "msg=\"validation - Bad Request - x\""},
      {Answer::JSON({{"type", "t"}, {"title", "Created"}, {"detail", "d"}}, 201), "t - Created", "msg=\"t - Created - d\""},
      {Answer::Text("<html>", 502), "*", ""},
      {Answer::Text("", 500), "*", ""},
  };
  for (const auto& c : cases) {
    fake.On("POST", "/oneshot/process", c.answer);
    // Empties the buffer so that a line logged by an earlier case cannot satisfy this one.
    logs->Take();
    auto r = client()->CreateProcess(ctx, CreateProcessRequest{});
    ASSERT_FALSE(r) << c.error;
    if (c.error == "*") {
      EXPECT_NE(r.error().text().find("JSON"), std::string::npos) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.error);
    }
    if (!c.logged.empty()) {
      auto out = logs->Str();
      // The level is part of the match: a problem has to be logged as an error.
      EXPECT_NE(out.find("level=ERROR " + c.logged), std::string::npos) << out;
    }
  }
}

TEST_F(Oneshot, GetProcess) {
  // A base URL with an escaped blank reaches the service unchanged; an ordinary id follows
  // "/process/" as it is, and any other is escaped as one path segment.
  fake.On("GET", "/one%20shot/process/([^/]+)",
          Answer::JSON({{"process", {{"output", {{"documents", Json::array({{{"filename", "a.pdf"}, {"url", "https://d/a"}}})},
                                                 {"evidences_url", "/evidence/p-1.zip"}}}}}}));
  auto r = client(fake.URL() + "/one%20shot")->GetProcess(ctx, "p-1_x.Y~");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Process.Output.EvidencesURL, "/evidence/p-1.zip");
  ASSERT_EQ(r->Process.Output.Documents.size(), 1u);
  EXPECT_EQ(only().path, "/one%20shot/process/p-1_x.Y~");
  fake.ClearRequests();
  // The slashes are escaped, so the dots stay inside one segment and lose their meaning as a
  // parent path.
  ASSERT_TRUE(client(fake.URL() + "/one%20shot")->GetProcess(ctx, "a/../b"));
  EXPECT_EQ(only().path, "/one%20shot/process/a%2F..%2Fb");
  fake.ClearRequests();
  // An empty id would address "/process/" itself, so it is refused with nothing sent.
  EXPECT_FALSE(client()->GetProcess(ctx, ""));
  EXPECT_TRUE(fake.Requests().empty());

  // A 404 is reported in two ways: with an empty body the error names the call and the status
  // line, with a problem body it is "type - title" as for the other call.
  fake.On("GET", "/oneshot/process/.*", Answer::Status(404));
  auto missing = client()->GetProcess(ctx, "p-2");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("GetProcess"), std::string::npos);
  EXPECT_NE(missing.error().text().find("404 Not Found"), std::string::npos) << missing.error().text();
  fake.On("GET", "/oneshot/process/.*", Answer::JSON({{"type", "nf"}, {"title", "Not Found"}}, 404));
  EXPECT_EQ(client()->GetProcess(ctx, "p-2").error().text(), "nf - Not Found");
  // A 200 without content is a failure as well, not an empty process.
  fake.On("GET", "/oneshot/process/.*", Answer::Text("", 200));
  EXPECT_NE(client()->GetProcess(ctx, "p-2").error().text().find("GetProcess"), std::string::npos);
}

// Follows the archive from an open stream to the end, then the failures: a 404 becomes the marker,
// and any other status, even 201, an error with the status line.
TEST_F(Oneshot, DownloadEvidences) {
  // A large body checks that reading the stream to its end returns every byte, not just a first
  // piece.
  std::string zip(200000, 'E');
  fake.On("GET", "/oneshot/evidence/p-1.zip", Answer::Text(zip, 200, "application/zip"));
  auto s = client()->DownloadEvidences(ctx, "/evidence/p-1.zip");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ((*s)->ReadAll().value(), zip);

  fake.On("GET", "/oneshot/evidence/none.zip", Answer::Status(404));
  auto none = client()->DownloadEvidences(ctx, "/evidence/none.zip");
  ASSERT_FALSE(none);
  // The marker is tested by identity and then by text, since callers branch on the first and users
  // see the second.
  EXPECT_TRUE(Is(none.error(), ErrEvidenceNotFound));
  EXPECT_EQ(none.error().text(), "evidence not found");

  fake.On("GET", "/oneshot/evidence/broken.zip", Answer::Text("boom", 500));
  auto broken = client()->DownloadEvidences(ctx, "/evidence/broken.zip");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "DownloadEvidences error response, Status: 500 Internal Server Error");
  fake.On("GET", "/oneshot/evidence/created.zip", Answer::Text("x", 201));
  EXPECT_EQ(client()->DownloadEvidences(ctx, "/evidence/created.zip").error().text(),
            "DownloadEvidences error response, Status: 201 Created");

  // Only a path below the base: nothing that could name another host goes out.
  fake.ClearRequests();
  // Each path breaks the rule differently: empty, no leading slash, a double slash that may
  // introduce a host, an "@" that turns what stands before it into user info when the base has no
  // path, an absolute URL, and a backslash that some URL parsers read as a slash.
  for (const char* bad : {"", "evidence.zip", "//evil.example/x", "@evil.example/x", "https://evil.example/x",
                          "/\\evil.example/x"}) {
    auto r = client()->DownloadEvidences(ctx, bad);
    EXPECT_FALSE(r) << bad;
  }
  // Refusal has to come before sending, so the log must stay empty after all six paths.
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace tess::cli::api::oneshot
