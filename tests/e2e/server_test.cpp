// `tessellarium server` as a process on a free loopback port against the fake platform, talked
// to with curl: routing, the answers' forms and statuses, the trace header, the credentials
// that reach the platform, and the document, account, identity and signing-process routes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using harness::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// TESS_SOURCE_DIR is set by the build, so a test names only the file and the rest of the path
// follows the source tree.
std::string samplePath(std::string_view name) {
  return (fs::path(TESS_SOURCE_DIR) / "tests" / "pdfs" / "samples" / std::string(name)).string();
}

// Every test gets its own fake platform, document routes and server process. SetUp readies the
// platform only; the server runs once the test calls start(), so that a test can choose its
// arguments and environment first. Requests go from curl through the server to the fake, and a
// test can check both ends: the reply that came back and the calls that the fake recorded.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here leaves SetUp, and googletest then skips the test body but still runs
    // TearDown.
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.Install(fake);
  }
  // A failed ASSERT leaves start() only, not the test that called it. The test then runs on
  // against a server that is not up, so the first failure in the log is the one to read.
  void start(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {}) {
    // Picked before the launch because it is an argument of the process; curl() uses the same
    // member afterwards and has no usable port before start().
    port = harness::freePort();
    ASSERT_TRUE(server.Start(harness::serverArgs(fake.URL(), port, extra), env));
    // Without this wait the first curl could come before the process has opened its port. On
    // failure the server's error output is shown.
    ASSERT_TRUE(server.WaitListening(port)) << server.Err();
  }
  void TearDown() override {
    // The server goes first, so that it cannot call a platform that is already gone.
    server.Stop();
    fake.Stop();  // before the routes it calls go
  }

  // curl with the given arguments against the server; the body lands in a file.
  Reply curl(const std::string& method, const std::string& target, std::vector<std::string> extra = {}) {
    return harness::curl(server.Dir(), port, method, target, std::move(extra));
  }
  // The caller's arguments come first and the body's are added behind them. --data-binary matters:
  // plain --data drops line breaks when it reads a file, which would damage a PDF.
  Reply postFile(const std::string& target, const std::string& file, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-H", "Content-Type: application/pdf", "--data-binary", "@" + file});
    return curl("POST", target, extra);
  }
  // The record grows over the whole test. A test that expects an exact count calls ClearRequests()
  // first or asks for a path it has not used before.
  std::vector<fakeplatform::Recorded> received(std::string_view method, std::string_view path) {
    return fake.Requests(method, path);
  }

  // Members are destroyed in reverse order, so docs goes before fake. This is why TearDown stops
  // the fake explicitly instead of leaving that to its destructor.
  FakePlatform fake;
  fakeplatform::DocumentRoutes docs;
  harness::ServerProcess server;
  int port = 0;
};

// Version, 32-digit trace id, 16-digit parent id and flags, in lower-case hex. It is used with
// regex_match, so an empty header or one with extra text fails.
const std::regex kTraceparent("00-[0-9a-f]{32}-[0-9a-f]{16}-[0-9a-f]{2}");

TEST_F(Server, RoutingAnswersAndTraceHeader) {
  start();
  EXPECT_THAT(server.Out(), HasSubstr("http server started on"));
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // "" skips the body check
  };
  // An unknown path gives 404 and a known path with the wrong method 405. GET /prepare is pinned
  // as an exception: it gives 404 although DELETE on the same path gives 405. /health/ shows that
  // a trailing slash makes another path. The HEAD case skips the body because an answer to HEAD
  // has none.
  const std::vector<Case> cases = {
      {"GET", "/nothing-here", 404, "{\"message\":\"Not Found\"}\n"},
      {"POST", "/health", 405, "{\"message\":\"Method Not Allowed\"}\n"},
      {"DELETE", "/prepare", 405, "{\"message\":\"Method Not Allowed\"}\n"},
      {"GET", "/prepare", 404, "{\"message\":\"Not Found\"}\n"},
      {"GET", "/ping", 200, "\"pong\"\n"},
      {"GET", "/health/", 404, ""},
      {"POST", "/ePrescription/create", 404, "{\"message\":\"Not Found\"}\n"},  // switched off: no such route
      {"POST", "/covid/cert", 404, ""},
      {"POST", "/nothing-here", 404, "{\"message\":\"Not Found\"}\n"},
      {"PUT", "/openapi.yaml", 405, "{\"message\":\"Method Not Allowed\"}\n"},
      {"HEAD", "/nothing-here", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = curl(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    // Checked for each case, so the header must also be there on 404 and 405 answers.
    EXPECT_TRUE(std::regex_match(r.Header("traceparent"), kTraceparent)) << r.Header("traceparent");
  }
  // A given trace is continued.
  Reply r = curl("GET", "/nothing-here", {"-H", "traceparent: 00-0123456789abcdef0123456789abcdef-0123456789abcdef-01"});
  // The first 36 characters are "00-" (3), the trace id (32) and a dash (1). The parent id behind
  // them is not compared, since a server that continues a trace may put its own there.
  EXPECT_EQ(r.Header("traceparent").substr(0, 36), "00-0123456789abcdef0123456789abcdef-");

  // Literal segments before parameters.
  fake.On("GET", "/signing-processes/abc", Answer::JSON({{"process_id", "abc"}, {"name", "one"}}));
  // The answers differ in shape, process_id against content, so the replies below show which route
  // the server took.
  fake.On("GET", "/signing-processes", Answer::JSON({{"content", Json::array()}, {"total_pages", 0}}));
  Reply one = curl("GET", "/signing-process/abc");
  EXPECT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(Json::parse(one.body)["process_id"], "abc");
  // If the {id} route won here, "list" would be taken for a process id and the reply would lack
  // "content".
  Reply list = curl("GET", "/signing-process/list?page=abc&size=5");
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_TRUE(Json::parse(list.body).contains("content")) << list.body;
  bool sawList = false;
  for (const auto& req : fake.Requests()) {
    // The record may hold other calls of the server too, so the loop picks out the list call.
    // sawList then keeps the test from passing when the loop found nothing to check.
    if (req.method != "GET" || req.path != "/signing-processes") continue;
    sawList = true;
    // page=abc is not a number. The request is not refused; it goes on with no page, while the
    // valid size=5 is handed through.
    EXPECT_EQ(req.Param("page"), "") << req.query;
    EXPECT_EQ(req.Param("size"), "5") << req.query;
    // Only the text "true" is looked for, not the name of the parameter that carries it.
    EXPECT_THAT(req.query, HasSubstr("true")) << req.query;
  }
  EXPECT_TRUE(sawList);
}

TEST_F(Server, DocumentationAndOpenAPI) {
  start();
  Reply page = curl("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.Header("content-type"), StartsWith("text/html"));
  EXPECT_THAT(page.body, HasSubstr("spec-url=\"./openapi.yaml\""));
  Reply spec = curl("GET", "/openapi.yaml");
  EXPECT_EQ(spec.status, 200);
  EXPECT_THAT(spec.body, StartsWith("openapi: 3.0.2"));
  Reply viewer = curl("GET", "/rapidoc-min.js");
  EXPECT_EQ(viewer.status, 200);
  // A lower bound, so that a new build of the script passes while an error page or an empty stub
  // does not.
  EXPECT_GT(viewer.body.size(), 100000u);

  // Every described path is routed: none of them answers 404 or 405 with its method.
  std::regex pathLine("^  (/[^:]*):$");
  // The specification is read as lines, not as YAML, so the test depends on its indentation: "
  // /health:" has two spaces and gives "/health".
  std::istringstream lines(spec.body);
  std::string line, current;
  std::set<std::string> paths;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, pathLine)) {
      // Kept for the lines that follow, so that a method line is tied to the path above it. A path
      // with both get and post is called twice.
      current = m[1];
      paths.insert(current);
      continue;
    }
    // Just the get and post lines with exactly four spaces count; the same words deeper in the
    // text are skipped.
    if (current.empty() || !(line == "    get:" || line == "    post:")) continue;
    // "/identity/{id}/status" is called as "/identity/x1/status". The calls carry no real input,
    // so a 400 or 500 is fine here: it still proves that a route took the request.
    std::string target = std::regex_replace(current, std::regex("\\{id\\}"), "x1");
    Reply r = curl(line == "    get:" ? "GET" : "POST", target, {"-H", "Authorization: k"});
    EXPECT_NE(r.status, 404) << current;
    EXPECT_NE(r.status, 405) << current;
  }
  const std::set<std::string> documented = {
      "/delete-access", "/download", "/health", "/ping", "/prepare", "/sign", "/revoke", "/register",
      "/identity/create", "/identity/{id}/status", "/request/create", "/request/cancel", "/request/cancel/all",
      "/request/list", "/request/file/add", "/qes/check", "/request/status", "/request/file/status",
      "/signing-process/create", "/signing-process/list", "/signing-process/{id}", "/signing-process/{id}/cancel",
      "/user"};
  // The set swallows duplicates, so the count catches a path typed twice or lost when the list is
  // edited.
  EXPECT_EQ(documented.size(), 23u);
  // Exact in both directions: a path added to the specification fails here until it is listed, and
  // so does one that was dropped. /seal, /retract and /generate-keys are served but are not among
  // the described paths.
  EXPECT_EQ(paths, documented);
}

TEST_F(Server, CredentialMatrixAtThePlatform) {
  start();
  auto lastAuth = [&] {
    auto reqs = received("GET", "/ping");
    return reqs.empty() ? std::string("<none>") : reqs.back().Header("Authorization");
  };
  // From this machine without a header: the start-up key, even with Authorization-Params.
  EXPECT_EQ(curl("GET", "/ping", {"-H", "Authorization-Params: mode=api-key"}).status, 200);
  EXPECT_EQ(lastAuth(), "startup-key");
  // The request's own key, and its bearer token.
  EXPECT_EQ(curl("GET", "/ping", {"-H", "Authorization: own-key"}).status, 200);
  EXPECT_EQ(lastAuth(), "own-key");
  EXPECT_EQ(curl("GET", "/ping", {"-H", "Authorization: Bearer tok-1"}).status, 200);
  EXPECT_EQ(lastAuth(), "Bearer tok-1");
  // With auth parameters the request logs in first; the platform sees what the login gave.
  Reply login = curl("GET", "/ping", {"-H", "Authorization: Bearer tok-2", "-H", "Authorization-Params: api-key;x"});
  EXPECT_EQ(login.status, 200) << login.body;
  // The word "Bearer" is gone, unlike in the call before. This shows that the platform got the
  // result of the login and not the header as the client sent it.
  EXPECT_EQ(lastAuth(), "tok-2");
  Reply badLogin = curl("GET", "/ping", {"-H", "Authorization: Bearer tok-2", "-H", "Authorization-Params: api-key"});
  // The same token with "api-key" but without the ";x" part fails in the login itself, and that is
  // answered with 500, not 401.
  EXPECT_EQ(badLogin.status, 500);
  EXPECT_THAT(badLogin.body, HasSubstr("malformed api-key token"));

  // Foreign Host or Origin without a header: refused with the error record; nothing reaches the platform.
  fake.ClearRequests();
  // The first entry spells out its type because the element type of the list cannot be deduced
  // from bare braces. The cases are a foreign host name, a foreign origin, the opaque origin
  // "null" and an address that is not loopback.
  for (std::vector<std::string> headers : {std::vector<std::string>{"-H", "Host: evil.example:8082"},
                                           {"-H", "Origin: http://evil.example"},
                                           {"-H", "Origin: null"},
                                           {"-H", "Host: 10.0.0.5"}}) {
    Reply r = curl("GET", "/ping", headers);
    // headers[0] is the "-H" option, so headers[1] is the header under test.
    EXPECT_EQ(r.status, 401) << headers[1];
    auto j = Json::parse(r.body);
    EXPECT_EQ(j["error_code"], "unauthorized");
    EXPECT_EQ(j["trace"]["TraceID"].get<std::string>().size(), 32u);
  }
  // No call at all may have gone out. A refusal that came after the platform call would already
  // have used the start-up key on behalf of a foreign page.
  EXPECT_TRUE(fake.Requests().empty());
  // A local page of this server may call it; so may a foreign page with its own credentials.
  EXPECT_EQ(curl("GET", "/ping", {"-H", "Origin: http://localhost:8082", "-H", "Host: localhost:8082"}).status, 200);
  // The origin is still foreign, but the request brings its own key, so the start-up key is not
  // lent to it; the next check confirms which key was sent.
  EXPECT_EQ(curl("GET", "/ping", {"-H", "Origin: http://evil.example", "-H", "Authorization: own-key"}).status, 200);
  EXPECT_EQ(lastAuth(), "own-key");
}

TEST_F(Server, AccountRoutes) {
  start();
  // "pretty" needs no value. The body is then the platform's record indented by two spaces, with
  // one line break at the end.
  Reply health = curl("GET", "/health?pretty");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, FakePlatform::DefaultHealth().dump(2) + "\n");
  fake.On("GET", "/health", Answer::Status(503, "{\"message\":\"down\"}"));
  Reply down = curl("GET", "/health");
  // The platform's 503 is not passed through: it becomes 500, with a JSON string that holds the
  // platform's text. A 401 from the platform, tested below, keeps its status.
  EXPECT_EQ(down.status, 500);
  EXPECT_THAT(Json::parse(down.body).get<std::string>(), HasSubstr("down"));

  Reply user = curl("GET", "/user");
  EXPECT_EQ(user.status, 200);
  EXPECT_EQ(Json::parse(user.body)["email"], "alice@example.com");
  fake.On("GET", "/user", Answer::Status(401, "{\"message\":\"bad key\"}"));
  Reply refused = curl("GET", "/user");
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(Json::parse(refused.body).is_string());

  fake.On("POST", "/user/identity/signing-status", Answer::JSON({{"StatusForSigningResponse", Json::array()}}));
  Reply qes = curl("GET", "/qes/check");
  EXPECT_EQ(qes.status, 200) << qes.body;
  auto qesCalls = received("POST", "/user/identity/signing-status");
  ASSERT_EQ(qesCalls.size(), 1u);
  // No number was given, yet the field is sent as an empty string. A missing field would read as
  // null here and fail the comparison.
  EXPECT_EQ(Json::parse(qesCalls[0].body)["phone_number"], "");
}

TEST_F(Server, IdentityAndSigningProcessRoutes) {
  start();
  Reply bad = curl("POST", "/identity/create", {"-H", "Content-Type: application/json", "--data", "{nope"});
  // The body is not valid JSON, so the answer is a 400 with a general message that does not say
  // what was wrong with the input.
  EXPECT_EQ(bad.status, 400);
  auto badJ = Json::parse(bad.body);
  EXPECT_EQ(badJ["error_code"], "unknown_error");
  EXPECT_EQ(badJ["message"], "Something went wrong");

  Reply created = curl("POST", "/identity/create",
                       {"-H", "Content-Type: application/json", "--data", R"({"email":"bob@example.com","first_name":"Bob"})"});
  EXPECT_EQ(created.status, 200) << created.body;
  auto cj = Json::parse(created.body);
  EXPECT_EQ(cj["id"], "ident-1");
  EXPECT_EQ(cj["identification_uri"], "https://ident.example/start/ident-1");

  Reply status = curl("GET", "/identity/ident-1/status");
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(Json::parse(status.body)["status"], "pending");
  // The empty segment still matches the {id} route, so the route's own check answers with 400
  // instead of the router with 404.
  Reply empty = curl("GET", "/identity//status");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(Json::parse(empty.body)["error_code"], "missing_parameter");
  EXPECT_EQ(Json::parse(empty.body)["message"], "Missing identity id");

  // The service hands the platform's refusal on as it came (not a coded error): 500 with the record
  // "unknown_error" around it.
  fake.On("POST", "/user/identity/verify", Answer::Status(403, "{\"message\":\"no\"}"));
  Reply forbidden = curl("POST", "/identity/create", {"-H", "Content-Type: application/json", "--data", "{}"});
  // "{}" parses, so unlike "{nope" above it gets as far as the platform. The platform's 403
  // survives only inside "cause".
  EXPECT_EQ(forbidden.status, 500);
  EXPECT_EQ(Json::parse(forbidden.body)["cause"]["StatusCode"], 403) << forbidden.body;

  // Signing processes: 201 on create, file id from the link; cancel without a body.
  fake.On("POST", "/signing-processes", Answer::JSON({{"process_id", "p-1"}, {"name", "n"}}, 201));
  // The signer's item has a link and no file_id. The server has to take the id from the link, here
  // "f-9": the last path segment without the fragment "#key".
  Json body = {{"name", "n"},
               {"signers", Json::array({{{"email", "x@example.com"},
                                         {"envelope_items", Json::array({{{"link", "https://da.example/files/f-9#key"}}})}}})}};
  Reply sp = curl("POST", "/signing-process/create", {"-H", "Content-Type: application/json", "--data", body.dump()});
  EXPECT_EQ(sp.status, 201) << sp.body;
  EXPECT_EQ(Json::parse(sp.body)["process_id"], "p-1");
  bool sawCreate = false;
  for (const auto& req : fake.Requests()) {
    // Other calls are skipped, and sawCreate makes sure that at least one create call was checked.
    if (req.method != "POST" || !req.path.starts_with("/signing-process")) continue;
    sawCreate = true;
    auto j = Json::parse(req.body);
    EXPECT_EQ(j["signers"][0]["envelope_items"][0]["file_id"], "f-9") << req.body;
  }
  EXPECT_TRUE(sawCreate);
  Reply wrongType = curl("POST", "/signing-process/create", {"-H", "Content-Type: text/plain", "--data", "x"});
  // The text is that of status 415, but the route answers with 400.
  EXPECT_EQ(wrongType.status, 400);
  EXPECT_THAT(wrongType.body, HasSubstr("Unsupported Media Type"));

  // Any method and any path that begins with this process are accepted, so the test fixes what the
  // client sees and not how the server asks the platform to cancel.
  fake.On("*", "/signing-processes/x.*", Answer::Status(200));
  Reply cancel = curl("POST", "/signing-process/x/cancel");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, "");
}

TEST_F(Server, DocumentRoutes) {
  start();
  const std::string pdf = samplePath("sample.pdf");
  // prepare: the document with its archive id and link.
  Reply prepared = postFile("/prepare?additional-page=false", pdf);
  // ASSERT, because this body is written to a file below and sent to /retract and /delete-access;
  // without a document those steps would mean nothing.
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  EXPECT_EQ(prepared.Header("content-type"), "application/pdf");
  EXPECT_FALSE(prepared.Header("file-id").empty());
  EXPECT_THAT(prepared.Header("location"), HasSubstr(prepared.Header("file-id")));
  EXPECT_THAT(prepared.Header("location"), HasSubstr("#"));
  EXPECT_THAT(prepared.body, StartsWith("%PDF"));

  // Reading failures before any platform call.
  fake.ClearRequests();
  Reply twin = postFile("/prepare?digital-twin=true&additional-page=false&qr-llx=1&qr-lly=2&qr-height=3", pdf);
  // Three of the four placement values are given. The message has to name the missing one,
  // qr-page.
  EXPECT_EQ(twin.status, 400);
  EXPECT_EQ(Json::parse(twin.body), "missing or incorrect required parameter for manual Digital Twin placement: qr-page");
  fake.ClearRequests();
  Reply lang = postFile("/register", pdf, {"-H", "Accept-Language: de-CH,de;q=0.9"});
  // A list with a region and weights, as browsers send it, is refused here, and the answer is
  // plain text rather than JSON.
  EXPECT_EQ(lang.status, 400);
  EXPECT_EQ(lang.Header("content-type"), "text/plain; charset=UTF-8");
  Reply key = postFile("/register?encryption-key=abc", pdf);
  // "abc" has three characters, while a key from /generate-keys below has 64 hex digits.
  EXPECT_EQ(key.status, 400);
  Reply placeholder = postFile("/register?placeholder-id=nowhere", pdf);
  EXPECT_EQ(placeholder.status, 400);
  EXPECT_THAT(placeholder.body, HasSubstr("nowhere"));
  Reply position = postFile("/register?page=one", pdf);
  EXPECT_EQ(position.status, 400);
  // A page that is not a number is refused with an empty body, unlike the placeholder error above,
  // which names the bad value.
  EXPECT_EQ(position.body, "");
  // Neither the registration nor the configuration was asked for, so these requests failed while
  // their parameters were being read.
  EXPECT_EQ(received("POST", "/file/register").size(), 0u);
  EXPECT_EQ(received("GET", "/config").size(), 0u);

  // register (default scope), sign, retract with their scopes.
  struct Case {
    std::string target, scope;
    bool pdfAnswer;
  };
  // /retract and /delete-access are sent the prepared document instead of the bare sample.
  fs::path preparedFile = server.Dir() / "prepared.pdf";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before curl reads it.
  std::ofstream(preparedFile, std::ios::binary) << prepared.body;
  // Without a scope parameter /register uses "register". "True" with a capital letter is accepted
  // as a value of no-prepare.
  for (const Case& c : {Case{"/register", "register", true}, Case{"/register?scope=certify", "certify", true},
                        Case{"/register?no-prepare=True", "register", true}, Case{"/sign", "sign", true},
                        Case{"/retract?no-prepare=false", "retract", false}}) {
    SCOPED_TRACE(c.target);
    // Cleared for each case, so that the exact count of one registration below holds for this
    // request alone.
    fake.ClearRequests();
    Reply r = postFile(c.target, c.scope == "retract" ? preparedFile.string() : pdf);
    ASSERT_EQ(r.status, 200) << r.body;
    if (c.pdfAnswer) {
      EXPECT_EQ(r.Header("content-type"), "application/pdf");
      EXPECT_THAT(r.body, StartsWith("%PDF"));
    } else {
      // Retracting registers the document as well, but gives no document back.
      EXPECT_EQ(r.body, "");
    }
    auto regs = received("POST", "/file/register");
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].Param("scope"), c.scope) << regs[0].query;
    // curl sent no Authorization header, so the start-up key stands in.
    EXPECT_EQ(regs[0].Header("Authorization"), "startup-key");
  }

  // seal: "sealed.pdf", legal weight "seal".
  fake.ClearRequests();
  Reply sealed = postFile("/seal", pdf);
  ASSERT_EQ(sealed.status, 200) << sealed.body;
  auto regs = received("POST", "/file/register");
  ASSERT_EQ(regs.size(), 1u);
  // A seal is registered under the same scope as /sign; the file name and the legal weight are
  // what tell them apart.
  EXPECT_EQ(regs[0].Param("scope"), "sign");
  // Body and query are joined because the test does not care which of them carries the name.
  EXPECT_THAT(regs[0].body + regs[0].query, HasSubstr("sealed.pdf"));
  EXPECT_THAT(regs[0].query, HasSubstr("seal"));

  // revoke and delete-access of the registered document.
  Reply revoked = postFile("/revoke", pdf);
  EXPECT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(received("PUT", "/file/revoke").size(), 1u);
  Reply deleted = postFile("/delete-access", preparedFile.string());
  EXPECT_EQ(deleted.status, 200) << deleted.body;

  // A platform refusal with 401 is a JSON string; other failures as each route says.
  fake.On("PUT", "/file/revoke", Answer::Status(401, "{\"message\":\"bad key\"}"));
  Reply revoke401 = postFile("/revoke", pdf);
  EXPECT_EQ(revoke401.status, 401);
  EXPECT_TRUE(Json::parse(revoke401.body).is_string());
  fake.On("PUT", "/file/revoke", Answer::Status(500, "{\"message\":\"broken\"}"));
  Reply revoke500 = postFile("/revoke", pdf);
  // /revoke turns the platform's 500 into 400, where /health turns a failure into 500. Only the
  // 401 above keeps its status.
  EXPECT_EQ(revoke500.status, 400);
  EXPECT_TRUE(Json::parse(revoke500.body).is_string());

  // generate-keys.
  Reply keys = curl("GET", "/generate-keys");
  EXPECT_EQ(keys.status, 200);
  auto kj = Json::parse(keys.body);
  EXPECT_EQ(kj.size(), 1u);
  // 64 hex digits are 32 bytes.
  EXPECT_TRUE(std::regex_match(kj["encryption_key"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  Reply b58 = curl("GET", "/generate-keys?password-algorithm=xor-b58&pretty");
  // Naming a password algorithm adds three members to the single one of the plain call.
  EXPECT_EQ(Json::parse(b58.body).size(), 4u);
  EXPECT_THAT(b58.body, StartsWith("{\n  \"encryption_key\""));
  // verify and download: server_documents_test.cpp.

  // Credentials the platform refuses at the configuration call: text 401.
  fake.On("GET", "/config", Answer::Status(401, "{\"message\":\"bad key\"}"));
  Reply init = postFile("/register", pdf, {"-H", "Authorization: wrong"});
  EXPECT_EQ(init.status, 401);
  // A 401 from the configuration call comes as plain text, not as the JSON string that /revoke
  // gives for a 401 of its own call.
  EXPECT_EQ(init.Header("content-type"), "text/plain; charset=UTF-8");
}

TEST_F(Server, BodyLimitAndPortInUse) {
  // 100 bytes are far less than the sample PDF, so any upload of it goes over the limit.
  start({}, {{"TS_SERVER_MAX_BODY_BYTES", "100"}});
  Reply big = postFile("/prepare", samplePath("sample.pdf"));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "{\"message\":\"Request Entity Too Large\"}\n");
  // A request refused for its size still gets a trace header, and the ping after it shows that the
  // server goes on serving.
  EXPECT_TRUE(std::regex_match(big.Header("traceparent"), kTraceparent));
  EXPECT_EQ(curl("GET", "/ping").status, 200);

  // A second server on the same port fails and ends with status 1.
  harness::ServerProcess second;
  // The fixture's server still holds the port. There is no wait for listening here, since this
  // process is expected to end by itself.
  ASSERT_TRUE(second.Start({"--api", fake.URL(), "server", "-p", std::to_string(port)}, {}));
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_THAT(second.Out() + second.Err(), HasSubstr("Unexpected server error"));
}

// A burst of new connections is queued, not dropped into the clients' one-second retries: the
// listening socket's backlog (ss shows it as Send-Q) is the system's limit, not the HTTP
// library's 5.
TEST_F(Server, ListenBacklogTakesBursts) {
  start();
  ProcessOptions o;
  // -H leaves out the heading, -l keeps listening sockets, -t means TCP and -n prints numbers.
  // With the filter on the source port the output is the one row of this server.
  o.argv = {"/bin/ss", "-Hltn", fmt::format("sport = :{}", port)};
  o.env = BaseEnv();
  auto r = RunProcess(o);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->status, 0) << r->err;
  std::istringstream row(r->out);
  std::string state;
  // The columns are State, Recv-Q and Send-Q. If the row is missing, backlog stays below the bound
  // and the test fails.
  long pending = -1, backlog = -1;
  row >> state >> pending >> backlog;
  EXPECT_EQ(state, "LISTEN") << r->out;
  // The system's limit differs between machines, so this is a lower bound: well above 5 and not an
  // exact value.
  EXPECT_GE(backlog, 128) << r->out;
}

}  // namespace
}  // namespace tess::e2e
