// The ePrescription and COVID certificate routes of `tessellarium server`, run as a process
// against the fake platform and talked to with curl: the switches, the bearer-prefix rewriting of
// "Authorization" as the platform receives it, the operations and their answers, and the refusals
// (non-bearer credentials, malformed bodies).
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "covidcert/cose/cose.hpp"
#include "erx/chmed.hpp"
#include "tests/e2e/medical_fixture.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;
using harness::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string shellOut(std::vector<std::string> argv) {
  ProcessOptions opts;
  opts.argv = std::move(argv);
  opts.env = BaseEnv();
  auto r = RunProcess(opts);
  return r ? r->out : std::string();
}

class ServerMedical : public MedicalFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(setUpPlatform("tess-e2e-srvmed"));
    write("rx2.txt", *erx::EncodeCHMED16A1(Json::object({{"Id", "rx-2"}})));
  }
  void TearDown() override {
    server.Stop();
    MedicalFixture::TearDown();
  }

  // The server with both switches on (or the given environment).
  void start(std::map<std::string, std::string> env = {{"ENABLE_EPRESCRIPTION", "1"},
                                                       {"ENABLE_COVID_CERTIFICATE", "true"}},
             std::vector<std::string> serverFlags = {"--integrator-key", "int-key-1"}) {
    port = harness::freePort();
    env.emplace("TZ", "UTC");
    ASSERT_TRUE(server.Start(harness::serverArgs(fake.URL(), port, serverFlags, {"--zuv-api", fake.URL() + "/zuv"}),
                             env));
    ASSERT_TRUE(server.WaitListening(port)) << server.Err();
  }
  Reply curl(const std::string& method, const std::string& target, std::vector<std::string> extra = {}) {
    return harness::curl(dir, port, method, target, std::move(extra));
  }
  Reply post(const std::string& target, const std::string& auth, std::vector<std::string> extra = {}) {
    if (!auth.empty()) extra.insert(extra.begin(), {"-H", "Authorization: " + auth});
    return curl("POST", target, std::move(extra));
  }
  void write(std::string_view name, const std::string& text) {
    WriteFile(dir / std::string(name), text);
  }

  // The one request received for method and path.
  Recorded only(std::string_view method, std::string_view p) {
    auto got = fake.Requests(method, p);
    EXPECT_EQ(got.size(), 1u) << method << " " << p;
    return got.empty() ? Recorded{} : got.back();
  }

  harness::ServerProcess server;
  int port = 0;
};

TEST_F(ServerMedical, RoutesDoNotExistWhileTheSwitchesAreOff) {
  start({}, {});
  // The answer of a path that was never routed: it does not exist for any method.
  const Reply never = post("/never-routed", "");
  for (const std::string target : {"/ePrescription/create", "/ePrescription/verify", "/ePrescription/revoke/x",
                                   "/ePrescription/lock/x", "/ePrescription/unlock/x",
                                   "/ePrescription/cancel/x/event/y", "/ePrescription/dispense/x", "/covid/cert"}) {
    SCOPED_TRACE(target);
    Reply r = post(target, "Bearer tok");
    EXPECT_EQ(r.status, never.status);
    EXPECT_EQ(r.body, never.body);
  }
  EXPECT_EQ(never.body, "{\"message\":\"Not Found\"}\n");
  EXPECT_TRUE(fake.Requests().empty());
  // GET of such a path is the documentation's: a file it does not hold.
  EXPECT_EQ(curl("GET", "/ePrescription/create").status, 404);

  // Without the COVID switch the integrator-key flag does not exist either.
  harness::ServerProcess other;
  ASSERT_TRUE(other.Start({"--api", fake.URL(), "server", "--integrator-key", "k", "--port",
                           std::to_string(harness::freePort())},
                          {}));
  for (int i = 0; i < 200 && !other.Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(other.Exited());
  EXPECT_THAT(other.Out() + other.Err(), HasSubstr("unknown flag: --integrator-key"));
}

TEST_F(ServerMedical, CreateInBothFormatsWithTheRewrittenHeader) {
  start();
  // A lower-case scheme and "epdg:": the platform sees "Bearer" and the bare token, for the
  // configuration call as well as for the signature.
  Reply data = post("/ePrescription/create?output-format=data", "bearer epdg:tok-1",
                    {"--data-binary", "@" + path("rx.txt")});
  ASSERT_EQ(data.status, 200) << data.body;
  EXPECT_EQ(data.Header("content-type"), "application/json");
  const Json answer = Json::parse(data.body);
  ASSERT_EQ(answer.size(), 1u) << data.body;
  const std::string link = answer.at("SignedPrescriptionData");
  EXPECT_THAT(link, HasSubstr("/#" + chmed + "&i=Dr.+Jane+Doe+%26+Partner&t=1700000000&s="));
  EXPECT_EQ(only("POST", "/eprescription/sign/rx-1").Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(medical.SignedHashes().at("rx-1"), erx::PrescriptionHash(chmed));
  for (const auto& cfg : fake.Requests("GET", "/config")) EXPECT_EQ(cfg.Header("Authorization"), "Bearer tok-1");

  // The same id again: 409 with the coded error.
  Reply again = post("/ePrescription/create?output-format=data", "Bearer epdg:tok-1",
                     {"--data-binary", "@" + path("rx.txt")});
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(Json::parse(again.body)["error_code"], "prescription_already_exists");

  // Without output-format: the QR code as bytes, at the size asked; it decodes to the link.
  // "oauth:" stays in the token and the scheme keeps its letter case.
  Reply png = post("/ePrescription/create?size=300", "BEARER oauth:tok-2", {"--data-binary", "@" + path("rx2.txt")});
  ASSERT_EQ(png.status, 200) << png.body;
  EXPECT_EQ(png.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(pngWidth(png.body), 300u);
  write("rx2.png", png.body);
  EXPECT_THAT(shellOut({"/usr/bin/zbarimg", "-q", "--raw", path("rx2.png")}), HasSubstr("&t=1700000000&s="));
  EXPECT_EQ(only("POST", "/eprescription/sign/rx-2").Header("Authorization"), "BEARER oauth:tok-2");

  // A size that is no decimal integer.
  fake.ClearRequests();
  Reply bad = post("/ePrescription/create?size=abc", "Bearer tok", {"--data-binary", "@" + path("rx2.txt")});
  EXPECT_EQ(bad.status, 400);
  const Json err = Json::parse(bad.body);
  EXPECT_EQ(err["error_code"], "unknown_error");
  EXPECT_EQ(err["message"], "unable to parse size");
  EXPECT_EQ(err["cause"], Json::object());
  EXPECT_EQ(fake.Count("POST", "/eprescription/sign/rx-2"), 0u);
  // A size beyond any sensible image is refused before the prescription is signed.
  write("rx3.txt", *erx::EncodeCHMED16A1(Json::object({{"Id", "rx-3"}})));
  Reply huge = post("/ePrescription/create?size=2000000000", "Bearer tok", {"--data-binary", "@" + path("rx3.txt")});
  EXPECT_EQ(huge.status, 500);
  EXPECT_EQ(Json::parse(huge.body)["message"], "unable to generate QR code");
  EXPECT_EQ(fake.Count("POST", "/eprescription/sign/rx-3"), 0u);
  // A body that is no CHMED16A1 text is answered with the error record.
  Reply garbage = post("/ePrescription/create", "Bearer tok", {"--data-binary", "not a prescription"});
  EXPECT_EQ(garbage.status, 500);
  EXPECT_EQ(Json::parse(garbage.body)["error_code"], "unable_to_process_input_file") << garbage.body;
}

TEST_F(ServerMedical, VerifyReadsTheDetailWhereThePrefixSays) {
  start();
  Reply created = post("/ePrescription/create?output-format=data", "", {"--data-binary", "@" + path("rx.txt")});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string link = Json::parse(created.body).at("SignedPrescriptionData");
  Json create = rxEvent("ev-1", "create", "2023-11-14T22:13:20Z");
  create["prescription_hash"] = medical.SignedHashes().at("rx-1");
  storeRxLog(fake, medical, {create}, "3");
  write("link.txt", link);

  struct Case {
    std::string auth, detailPath, sentAuth;
  };
  for (const auto& c : {Case{"Bearer acs:tok-3", "/zuv/eprescription/rx-1", "Bearer tok-3"},
                        Case{"Bearer epdg:tok-4", "/eprescription/rx-1", "Bearer tok-4"},
                        Case{"Bearer oauth:tok-5", "/eprescription/rx-1", "Bearer oauth:tok-5"},
                        Case{"Bearer plain-6", "/eprescription/rx-1", "Bearer plain-6"},
                        Case{"", "/eprescription/rx-1", "startup-key"}}) {
    SCOPED_TRACE(c.auth);
    fake.ClearRequests();
    Reply r = post("/ePrescription/verify", c.auth, {"--data-binary", "@" + path("link.txt")});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json v = Json::parse(r.body);
    EXPECT_EQ(v["prescription_id"], "rx-1");
    EXPECT_EQ(v["valid"], true) << r.body;
    EXPECT_EQ(v["tampering_detection_result"]["prescription_hash_check_passed"], true);
    EXPECT_EQ(only("GET", c.detailPath).Header("Authorization"), c.sentAuth);
  }
  // A link that is not one: the error record, 500.
  Reply bad = post("/ePrescription/verify", "Bearer tok", {"--data-binary", "https://example.com/nothing"});
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(Json::parse(bad.body).contains("error_code")) << bad.body;
}

TEST_F(ServerMedical, EventOperationsReachThePlatform) {
  start({{"ENABLE_EPRESCRIPTION", "1"}}, {"-v", "-v"});
  storeRxLog(fake, medical, {rxEvent("ev-1", "create", "2023-11-14T22:13:20Z")}, "7");

  // revoke and cancel: "acs:" goes to the partner network, the other forms to the main API.
  struct Case {
    std::string target, auth, platformPath, sentAuth;
  };
  for (const auto& c : std::vector<Case>{
           {"/ePrescription/revoke/rx-1", "Bearer acs:tok-1", "/zuv/eprescription/revoke/rx-1", "Bearer tok-1"},
           {"/ePrescription/revoke/rx-1", "bearer epdg:tok-2", "/eprescription/revoke/rx-1", "Bearer tok-2"},
           {"/ePrescription/cancel/rx-1/event/ev-1", "Bearer oauth:tok-3", "/eprescription/cancel/rx-1/event/ev-1",
            "Bearer oauth:tok-3"},
           {"/ePrescription/cancel/rx-1/event/ev-1", "Bearer acs:tok-4", "/zuv/eprescription/cancel/rx-1/event/ev-1",
            "Bearer tok-4"},
           // lock and unlock reach the partner network with the reason.
           {"/ePrescription/lock/rx-1?reason=checking+dosage", "Bearer epdg:tok-5", "/zuv/eprescription/lock/rx-1",
            "Bearer tok-5"},
           {"/ePrescription/unlock/rx-1?reason=dosage+fine", "Bearer acs:tok-6", "/zuv/eprescription/unlock/rx-1",
            "Bearer tok-6"},
           // Ids are single escaped path segments.
           {"/ePrescription/cancel/rx%3F1/event/ev%201", "Bearer acs:t", "/zuv/eprescription/cancel/rx%3F1/event/ev%201",
            "Bearer t"},
       }) {
    SCOPED_TRACE(c.target + " " + c.auth);
    fake.ClearRequests();
    Reply r = post(c.target, c.auth);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "");
    Recorded sent = only("POST", c.platformPath);
    EXPECT_EQ(sent.Header("Authorization"), c.sentAuth);
    if (c.target.find("rx-1") != std::string::npos) {
      EXPECT_EQ(sent.Header("If-Match"), "7");
    }
  }
  fake.ClearRequests();
  ASSERT_EQ(post("/ePrescription/lock/rx-1?reason=checking+dosage", "Bearer t").status, 200);
  EXPECT_EQ(Json::parse(only("POST", "/zuv/eprescription/lock/rx-1").body)["reason"], "checking dosage");
  // The prefix rule is logged at INFO; the tokens and the reason (medical information) are not.
  const std::string logs = server.Output();
  EXPECT_THAT(logs, HasSubstr("Using ACS authentication"));
  EXPECT_THAT(logs, HasSubstr("Using EPDG authentication"));
  EXPECT_THAT(logs, HasSubstr("Using OAUTH authentication"));
  EXPECT_EQ(logs.find("dosage"), std::string::npos);
  EXPECT_EQ(logs.find("tok-"), std::string::npos);

  // Operation failures are error records with 500, also the coded ones of cancel.
  fake.Update([this] { medical.failing["cancel"] = 409; });
  Reply cancelled = post("/ePrescription/cancel/rx-1/event/ev-1", "Bearer t");
  EXPECT_EQ(cancelled.status, 500);
  EXPECT_EQ(Json::parse(cancelled.body)["error_code"], "event_cancelled");
  fake.Update([this] { medical.failing["lock"] = 502; });
  Reply lockFailed = post("/ePrescription/lock/rx-1", "Bearer t");
  EXPECT_EQ(lockFailed.status, 500);
  EXPECT_TRUE(Json::parse(lockFailed.body).contains("error_code")) << lockFailed.body;
}

TEST_F(ServerMedical, DispenseBodies) {
  start();
  storeRxLog(fake, medical, {rxEvent("ev-1", "create", "2023-11-14T22:13:20Z")}, "2");
  const std::vector<std::string> json = {"-H", "Content-Type: application/json"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // No body at all, and a declared empty body: no list (a full dispense).
  ASSERT_EQ(post("/ePrescription/dispense/rx-1?force=true", "Bearer acs:t").status, 200);
  ASSERT_EQ(post("/ePrescription/dispense/rx-1", "Bearer acs:t", with(json, {"--data-binary", ""})).status, 200);
  // [] is an empty list; a list goes as given.
  ASSERT_EQ(post("/ePrescription/dispense/rx-1?force=True", "Bearer acs:t", with(json, {"--data-binary", "[]"})).status,
            200);
  Reply two = post("/ePrescription/dispense/rx-1", "Bearer epdg:t",
                   with(json, {"--data-binary",
                               R"([{"id":"7680123","amount":2,"substitute":"s-1","substitute_id_type":2},)"
                               R"({"id":"7680456","amount":1,"substitute":""}])"}));
  ASSERT_EQ(two.status, 200) << two.body;
  auto sent = fake.Requests("POST", "/zuv/eprescription/dispense/rx-1");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].Param("force"), "true");
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(Json::parse(sent[2].body), Json::array());
  EXPECT_EQ(sent[2].Param("force"), "false");
  EXPECT_EQ(Json::parse(sent[3].body),
            Json::parse(R"([{"id":"7680123","amount":2,"substitute":"s-1","substitute_id_type":2},)"
                        R"({"id":"7680456","amount":1,"substitute":""}])"));
  // Dispensing always goes to the partner network, whatever the prefix.
  EXPECT_EQ(sent[3].Header("Authorization"), "Bearer t");

  // Malformed bodies: 400 with the error record, nothing sent.
  fake.ClearRequests();
  std::string deep(100000, '[');
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  for (const auto& c : std::vector<Case>{
           {"broken JSON", with(json, {"--data-binary", "[{"})},
           {"not a list", with(json, {"--data-binary", R"({"id":"x"})"})},
           {"wrong member type", with(json, {"--data-binary", R"([{"id":"x","amount":"two"}])"})},
           {"id type out of range", with(json, {"--data-binary", R"([{"id":"x","amount":1,"substitute_id_type":300}])"})},
           {"deeply nested", with(json, {"--data-binary", deep})},
           {"not JSON content", {"-H", "Content-Type: text/plain", "--data-binary", "[]"}},
           {"chunked and empty", with(json, {"-H", "Transfer-Encoding: chunked", "--data-binary", ""})},
       }) {
    SCOPED_TRACE(c.name);
    Reply r = post("/ePrescription/dispense/rx-1", "Bearer acs:t", c.args);
    EXPECT_EQ(r.status, 400) << r.body;
    const Json err = Json::parse(r.body);
    EXPECT_EQ(err["error_code"], "unknown_error");
    EXPECT_EQ(err["message"], "Something went wrong");
    EXPECT_TRUE(err.contains("cause"));
  }
  EXPECT_EQ(fake.Count("POST", "/zuv/eprescription/dispense/rx-1"), 0u);
  EXPECT_THAT(server.Out(), HasSubstr("Unable to parse dispenses, prescription"));
  EXPECT_THAT(server.Out(), HasSubstr("eprescription_id=rx-1"));
  // The server is still serving.
  EXPECT_EQ(curl("GET", "/ping").status, 200);
}

TEST_F(ServerMedical, CredentialsThatAreNoBearerTokenAreRefused) {
  start();
  storeRxLog(fake, medical, {rxEvent("ev-1", "create", "2023-11-14T22:13:20Z")}, "1");
  for (const std::string auth : {"key-123", "Bearer  two-blanks", "Basic dXNlcjpwdw==", "Bearer", "Bearer a b"}) {
    for (const std::string target : {"/ePrescription/revoke/rx-1", "/ePrescription/lock/rx-1",
                                     "/ePrescription/dispense/rx-1", "/ePrescription/verify",
                                     "/ePrescription/create"}) {
      SCOPED_TRACE(auth + " " + target);
      fake.ClearRequests();
      Reply r = post(target, auth, {"--data-binary", ""});
      EXPECT_EQ(r.status, 401) << r.body;
      const Json err = Json::parse(r.body);
      EXPECT_EQ(err["error_code"], "unauthorized");
      EXPECT_TRUE(err.contains("trace"));
      // Nothing reached the platform: neither the configuration call nor the operation.
      EXPECT_TRUE(fake.Requests().empty());
    }
  }
  // The refused value is a credential: it is not logged.
  EXPECT_EQ(server.Output().find("dXNlcjpwdw"), std::string::npos);
  EXPECT_EQ(server.Output().find("key-123"), std::string::npos);

  // Without a header, from this machine, the operation runs with the start-up credentials.
  fake.ClearRequests();
  ASSERT_EQ(post("/ePrescription/revoke/rx-1", "").status, 200);
  EXPECT_EQ(only("POST", "/eprescription/revoke/rx-1").Header("Authorization"), "startup-key");
  // The COVID route has no prefix rule: an API key is its ordinary credential.
  write("cert.json", vaccination().dump());
  fake.ClearRequests();
  Reply covid = post("/covid/cert?type=cwt", "key-123", {"--data-binary", "@" + path("cert.json")});
  EXPECT_EQ(covid.status, 200) << covid.body;
  EXPECT_EQ(only("GET", "/config").Header("Authorization"), "key-123");
}

TEST_F(ServerMedical, CovidCertificateInItsThreeFormats) {
  start();
  write("cert.json", vaccination().dump());
  const std::vector<std::string> body = {"--data-binary", "@" + path("cert.json")};

  // cwt: the compressed COSE_Sign1 with the platform's key id; the integrator key goes to the
  // platform as its API key.
  Reply cwt = post("/covid/cert?type=cwt", "Bearer tok-1", body);
  ASSERT_EQ(cwt.status, 200) << cwt.body;
  EXPECT_EQ(cwt.Header("content-type"), "application/octet-stream");
  auto msg = covidcert::cose::ParseSign1(inflate(cwt.body));
  ASSERT_TRUE(msg.has_value()) << msg.error().text();
  EXPECT_EQ(msg->signature.size(), 64u);
  EXPECT_EQ(msg->unprotected.Member(covidcert::cose::kHeaderKeyID)->bytes, std::string("\x0a\x1b\x2c\x3d", 4));
  Recorded signed_ = only("POST", "/covid/sign");
  EXPECT_EQ(signed_.Header("Api-Key"), "int-key-1");
  EXPECT_EQ(Json::parse(signed_.body)["certificate_id"], "urn:uvci:01:CH:2987CC9617DD5593806D4285");
  // The header is not rewritten on this route.
  EXPECT_EQ(fake.Requests("GET", "/config").back().Header("Authorization"), "Bearer tok-1");

  // qrcode at the size asked, holding the "HC1:" text.
  Reply qr = post("/covid/cert?type=qrcode&size=400", "", body);
  ASSERT_EQ(qr.status, 200) << qr.body;
  EXPECT_EQ(qr.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(pngWidth(qr.body), 400u);
  write("cert.png", qr.body);
  EXPECT_THAT(shellOut({"/usr/bin/zbarimg", "-q", "--raw", path("cert.png")}), StartsWith("HC1:"));

  // Without a type: the PDF, still typed as bytes.
  Reply pdf = post("/covid/cert", "", body);
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.Header("content-type"), "application/octet-stream");
  EXPECT_THAT(pdf.body, StartsWith("%PDF-"));
  write("cert.pdf", pdf.body);
  EXPECT_THAT(shellOut({"/usr/bin/qpdf", "--show-encryption", path("cert.pdf")}), HasSubstr("R = 3\n"));

  // Failures are JSON strings: a size that is no integer, a body that is no JSON (400, before
  // the platform is asked), a certificate the generator refuses (500).
  fake.ClearRequests();
  Reply size = post("/covid/cert?type=qrcode&size=abc", "", body);
  EXPECT_EQ(size.status, 400);
  EXPECT_EQ(size.body, "\"Unable to parse size: strconv.Atoi: parsing \\\"abc\\\": invalid syntax\"\n");
  Reply broken = post("/covid/cert?type=cwt", "", {"--data-binary", "{\"ver\": "});
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(Json::parse(broken.body).is_string()) << broken.body;
  Reply deep = post("/covid/cert?type=cwt", "",
                    {"-H", "Content-Type: application/json", "--data-binary", std::string(100000, '[')});
  EXPECT_EQ(deep.status, 400) << deep.body;
  EXPECT_EQ(fake.Count("POST", "/covid/sign"), 0u);
  Reply format = post("/covid/cert?type=CWT", "", body);
  EXPECT_EQ(format.status, 500);
  EXPECT_THAT(Json::parse(format.body).get<std::string>(), HasSubstr("no valid outputFormat given"));
}

// Certificate data the schema check cannot run over, or reads as a finding, is the route's error
// answer; the server goes on serving.
TEST_F(ServerMedical, CovidCertificateDataOfTheWrongShapeIsAnErrorAnswer) {
  start();
  for (const auto& c : misshapenCertificates()) {
    SCOPED_TRACE(c.name);
    write("bad.json", c.data.dump());
    Reply r = post("/covid/cert?type=cwt", "", {"--data-binary", "@" + path("bad.json")});
    ASSERT_EQ(r.curlStatus, 0) << r.curlErr << server.Err();
    EXPECT_EQ(r.status, 500) << r.body;
    const Json text = Json::parse(r.body, nullptr, false);
    ASSERT_TRUE(text.is_string()) << r.body;
    EXPECT_THAT(text.get<std::string>(), HasSubstr(std::string("unable to calculate certificate hash: ") + c.error));
  }
  EXPECT_EQ(fake.Count("POST", "/covid/sign"), 0u);
  write("cert.json", vaccination().dump());
  Reply ok = post("/covid/cert?type=cwt", "", {"--data-binary", "@" + path("cert.json")});
  EXPECT_EQ(ok.status, 200) << ok.body << server.Err();
  EXPECT_FALSE(server.Exited());
}

}  // namespace
}  // namespace tess::e2e
