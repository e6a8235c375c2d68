// The signature-request routes on an in-process server whose one-shot service is the fake
// platform (the program's own environments name no such local service): the one-shot request
// and its evidence, and the error-record statuses of the management routes.
// The service header first: headers below it name tess::pdf namespaces relative to tess::cli.
#include "cli/service/service.hpp"

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/server/server.hpp"
#include "platform/errors/errors.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::server {
namespace {

using fakeplatform::Answer;
using fakeplatform::Json;
using ::testing::HasSubstr;

const std::string kKey = "8f1c6a3e5b7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a";

std::string samplePDF() {
  std::ifstream in(std::string(TESS_SOURCE_DIR) + "/tests/pdfs/samples/sample.pdf", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RequestRouteStatus, SignerNotFoundOnlyWhereTheRouteKnowsIt) {
  Context ctx = Context::Background();
  struct Case {
    std::string code;
    int cancel, read;
  } cases[] = {
      {"signer_not_found", 404, 500}, {"file_not_found", 404, 404}, {"forbidden", 403, 403},
      {"unauthorized", 401, 401},     {"unprocessed_file", 400, 400}, {"missing_parameter", 400, 400},
      {"invalid_request_url", 500, 500},
  };
  for (const auto& c : cases) {
    Err e = platform::errors::NewError(ctx, c.code, "m");
    EXPECT_EQ(cancelRouteStatus(e), c.cancel) << c.code;
    EXPECT_EQ(readRouteStatus(e), c.read) << c.code;
  }
  // The code of the error itself only: a wrapped one is a 500.
  Err wrapped = errorf("outer: {}", platform::errors::NewError(ctx, "signer_not_found", "m"));
  EXPECT_EQ(cancelRouteStatus(wrapped), 500);
}

class OneShotRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.Install(fake);
    StartupInput in;
    in.cfg.ApiURL = fake.URL();
    in.cfg.ZUVApiURL = fake.URL();
    in.cfg.OneshotApiURL = fake.URL() + "/oneshot";
    in.login.ApiURL = fake.URL();
    in.login.AuthValue = "startup-key";
    auto st = NewState(in);
    ASSERT_TRUE(st) << st.error().text();
    app = NewApp(*st);
    thread = std::thread([this] {
      (void)ListenAndServe(app, "127.0.0.1", "0", ListenOptions{}, [this](int p) { port.store(p); });
    });
    for (int i = 0; i < 300 && port.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(port.load(), 0);
  }
  void TearDown() override { thread.detach(); }
  httplib::Result post(const std::string& target, const std::string& body, const std::string& type) {
    httplib::Client c("127.0.0.1", port.load());
    c.set_read_timeout(60);
    return c.Post(target.c_str(), body, type.c_str());
  }

  fakeplatform::FakePlatform fake;
  fakeplatform::DocumentRoutes docs;
  App app;
  std::thread thread;
  std::atomic<int> port{0};
};

// The identity goes to the one-shot service with "email" decoded twice ("+" passed doubly
// escaped); the answer keeps the start link's "&" as it is and adds the document key.
TEST_F(OneShotRoutes, OneShotRequestStartsAProcessForTheArchivedDocument) {
  fake.On("POST", "/oneshot/process",
          Answer::JSON({{"processID", "p-1"}, {"start_url", "https://ident.example/start?p=1&lang=de"}}));
  auto r = post("/request?one-shot=true&email=a%252Bb%40x.example&first-name=Ada&last-name=Byron"
                "&transaction-id=tx-7&require-aml-compliance=true&redirect-success-url=https%3A%2F%2Fok.example"
                "&legal-weight=QES&page=2&px=10&encryption-key=" + kKey,
                samplePDF(), "application/pdf");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{\"request_url\":\"https://ident.example/start?p=1&lang=de#" + kKey + "\"}\n");
  auto sent = fake.Requests("POST", "/oneshot/process");
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["email"], "a+b@x.example");
  EXPECT_EQ((*body)["first_name"], "Ada");
  EXPECT_EQ((*body)["reference"], "tx-7");
  EXPECT_EQ((*body)["require_aml_compliance"], true);
  EXPECT_EQ((*body)["redirect_success_url"], "https://ok.example");
  EXPECT_EQ((*body)["legal_weight"], "QES");
  EXPECT_EQ((*body)["documents"][0]["position"]["pageNo"], 2);
  EXPECT_EQ(body->dump().find(kKey), std::string::npos);
  EXPECT_EQ(fake.Requests("POST", "/storage").size(), 1u);

  // A failure of the service is a JSON string 500.
  fake.On("POST", "/oneshot/process", Answer::Status(503, "{}"));
  auto failed = post("/request?one-shot=true&email=a%40x.example", samplePDF(), "application/pdf");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body.front(), '"');
}

// A link with a non-empty "process_id" downloads the process's evidence from the one-shot
// service, streamed as it arrives.
TEST_F(OneShotRoutes, OneShotEvidenceIsStreamed) {
  std::string archive(300000, '\0');
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7);
  fake.On("GET", "/oneshot/process/p-9",
          Answer::JSON({{"process", {{"output", {{"documents", Json::array()}, {"evidences_url", "/evidence/p-9"}}}}}}));
  fake.On("GET", "/oneshot/evidence/p-9", Answer::Text(archive, 200, "application/zip"));
  auto r = post("/request/evidence", R"({"request_url": "https://ident.example/done?process_id=p-9", "all": true})",
                "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(r->body, archive);

  fake.On("GET", "/oneshot/process/p-9", Answer::Status(500, "{}"));
  auto failed = post("/request/evidence", R"({"request_url": "https://ident.example/done?process_id=p-9"})",
                     "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_THAT(failed->body, HasSubstr("Unable to get Process"));
}

}  // namespace
}  // namespace tess::cli::server
