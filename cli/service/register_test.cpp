// Registration and preparation against the fake platform: the exact requests, the poll on the
// fake clock and the error mapping.
#include <gtest/gtest.h>

#include "cli/service/fixture_test.hpp"
#include "cli/service/internal.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::service::testing {
namespace {

namespace errors = tess::platform::errors;

class RegisterTest : public ServiceTest {};

RegisterParams registerParams(std::string scope, bool da = false) {
  RegisterParams p;
  p.PrepareParams.Scope = std::move(scope);
  p.PrepareParams.DigitalArchive = da;
  p.PrepareParams.EncryptionHexKey = kKeyHex;
  p.Metadata = {.Filename = "contract.pdf", .Note = "Q3", .LegalWeight = "AES", .Jurisdiction = "EU"};
  return p;
}

TEST_F(RegisterTest, UnpreparedDocumentWithTheDigitalArchive) {
  FileReference in{.Document = docOf(pdf("gs"))};
  auto out = svc_.Register(ctx_, in, registerParams("register", true));
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(*out);
  auto bytes = readAll(**out);
  ASSERT_TRUE(bytes);

  // The output is prepared: it carries a salt, and its hashes are what was registered.
  auto md = svc_.pdfProcessor->GetMetadata(**out);
  ASSERT_TRUE(md);
  EXPECT_FALSE(md->Salt.empty());
  auto regs = platform_.Requests("POST", "/file/register");
  ASSERT_EQ(regs.size(), 1u);
  const Recorded& reg = regs[0];
  EXPECT_EQ(reg.Param("scope"), "register");
  EXPECT_EQ(reg.Param("digital_twin"), "true");
  EXPECT_EQ(reg.Param("note"), "Q3");
  EXPECT_EQ(reg.Param("legal_weight"), "AES");  // not lower-cased
  EXPECT_EQ(reg.Param("jurisdiction"), "EU");
  EXPECT_EQ(reg.Param("retrospective"), "");
  auto body = reg.BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["hash"], md->Hashes.GetHash("Keccak256", "whole_document"));
  EXPECT_EQ((*body)["hashes"], Json::array({{{"source", "whole_document"},
                                             {"algorithm", "SHA-512"},
                                             {"value", md->Hashes.GetHash("SHA-512", "whole_document")}}}));
  EXPECT_EQ((*body)["claim_key"], md->ClaimEncryptionPublicKey);
  EXPECT_EQ((*body)["name"], "contract.pdf");
  EXPECT_EQ((*body)["digital_twin"], true);
  EXPECT_TRUE(body->contains("txHash"));

  // The stored copy decrypts under the key to exactly the output.
  auto stored = platform_.Requests("POST", "/storage");
  ASSERT_EQ(stored.size(), 1u);
  auto plain = tess::pdf::crypt::DecryptFile(stored[0].body, kKeyHex, "", "");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, *bytes);
  // The key never travels in a request.
  for (const auto& r : platform_.Requests()) {
    EXPECT_EQ(r.query.find(kKeyHex), std::string::npos);
    EXPECT_EQ(r.body.find("ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8="), std::string::npos) << r.path;
  }
  // Pending, then success: asked at once and once more after one second.
  EXPECT_EQ(routes_.StatusQuestions()["req-1"], 2);
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(1));
}

TEST_F(RegisterTest, BareHashAndPreparedDocumentsArePreparedNoFurther) {
  routes_.requestIDs = false;
  RegisterParams p = registerParams("certify");
  p.Hash = "0x" + std::string(64, 'a');
  p.Retrospective = true;
  auto out = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(*out);
  auto regs = platform_.Requests("POST", "/file/register");
  ASSERT_EQ(regs.size(), 1u);
  auto body = regs[0].BodyJSON();
  EXPECT_EQ((*body)["hash"], p.Hash);
  EXPECT_FALSE(body->contains("hashes"));
  EXPECT_FALSE(body->contains("claim_key"));
  EXPECT_EQ((*body)["digital_twin"], false);
  EXPECT_EQ(regs[0].Param("retrospective"), "true");
  EXPECT_EQ(regs[0].Param("scope"), "certify");
  // No request id: no status question, no wait.
  EXPECT_TRUE(routes_.StatusQuestions().empty());
  EXPECT_EQ(platform_.Count("GET", "/file/register/status"), 0u);

  // A document that is already prepared goes as it is: no archive id, no storage.
  auto prepared = svc_.Prepare(ctx_, FileReference{.Document = docOf(pdf("gs"))}, registerParams("register").PrepareParams);
  ASSERT_TRUE(prepared) << prepared.error().text();
  auto preparedBytes = readAll(*prepared->Document);
  platform_.ClearRequests();
  auto again = svc_.Register(ctx_, FileReference{.Document = prepared->Document}, registerParams("register"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*readAll(**again), *preparedBytes);
  EXPECT_EQ(requests("GET", "/shortener/").size(), 0u);
  EXPECT_EQ(platform_.Count("POST", "/file/register"), 1u);
}

TEST_F(RegisterTest, RefusalsBeforeAnyRegistration) {
  // Unprepared with NoPrepare.
  RegisterParams p = registerParams("register");
  p.NoPrepare = true;
  auto r = svc_.Register(ctx_, FileReference{.Document = docOf(pdf("gs"))}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetErrorCode(r.error()), "unprocessed_file");
  // No document, no hash.
  r = svc_.Register(ctx_, FileReference{}, registerParams("register"));
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetError(r.error())->Message, "Missing file content");
  // PAdES with a bare hash.
  routes_.padesSign = true;
  p = registerParams("sign");
  p.Hash = "0x" + std::string(64, 'b');
  r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetError(r.error())->Message, "hash signing is unavailable with pades signature");
  // A PAdES signing is never a registration, also when it fails (no signing routes here).
  r = svc_.Register(ctx_, FileReference{.Document = docOf(pdf("gs"))}, registerParams("sign"));
  ASSERT_FALSE(r);
  EXPECT_EQ(platform_.Count("POST", "/file/register"), 0u);
  EXPECT_EQ(platform_.Count("POST", "/storage"), 0u);
}

TEST_F(RegisterTest, PlatformRejectionsAreMapped) {
  RegisterParams p = registerParams("register");
  p.Hash = "0x" + std::string(64, 'c');
  platform_.Once("POST", "/file/register", Answer::JSON({{"message", "invalid jurisdiction"}}, 400));
  auto r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetErrorCode(r.error()), "invalid_jurisdiction");
  EXPECT_EQ(errors::GetError(r.error())->Message, "Unknown jurisdiction please use correct one");
  EXPECT_EQ(errors::GetStatusCodeFromError(r.error()), 400);  // the cause is kept

  platform_.Once("POST", "/file/register", Answer::JSON({{"message", "boom"}}, 500));
  r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetErrorCode(r.error()), "unknown_error");
  EXPECT_EQ(errors::GetError(r.error())->Message, "Unknown error");

  routes_.statuses = {"pending", "failed"};
  r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unsucessfull solicitation with status failed");

  // A refused connection is the transport's own error, not a coded one.
  svc_.apiClient = api::NewClient(config::LoginParams{.ApiURL = "http://127.0.0.1:1"});
  r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetErrorCode(r.error()), "");
}

TEST_F(RegisterTest, PollDeadlineCountsTheCallsTime) {
  RegisterParams p = registerParams("register");
  p.Hash = "0x" + std::string(64, 'd');

  // Always pending: a question every second from 0 to 29, then the deadline.
  routes_.statuses = {"pending"};
  auto r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unable to solicitate request due to timeout");
  EXPECT_EQ(routes_.StatusQuestions()["req-1"], 30);
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(30));

  // Each answer takes 5 s: questions at 0, 6, 12, 18 and 24 s.
  platform_.On("GET", "/file/register/status", [this](const Recorded&, const std::smatch&) {
    clock_.Advance(std::chrono::seconds(5));
    return Answer::JSON({{"status", "pending"}});
  });
  r = svc_.Register(ctx_, FileReference{}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unable to solicitate request due to timeout");
  EXPECT_EQ(platform_.Count("GET", "/file/register/status") - 30, 5u);

  // A success is taken whenever it arrives, even after the deadline.
  platform_.On("GET", "/file/register/status", [this](const Recorded&, const std::smatch&) {
    clock_.Advance(std::chrono::seconds(45));
    return Answer::JSON({{"status", "success"}});
  });
  r = svc_.Register(ctx_, FileReference{}, p);
  EXPECT_TRUE(r) << r.error().text();
}

class PrepareTest : public ServiceTest {};

TEST_F(PrepareTest, WatermarkTemplateStorageAndFormAnnouncement) {
  // A template for "certify" in German, served by the platform itself.
  const std::string templPath = (dir() / "template2.pdf").string();
  const std::string gs = (dir() / "gs.pdf").string();
  ASSERT_EQ(std::system(fmt::format("qpdf --empty --pages '{}' '{}' -- '{}'", gs, gs, templPath).c_str()), 0);
  const std::string templ = readFile(templPath);
  platform_.On("GET", "/templates/certify-de.pdf", Answer::Text(templ, 200, "application/pdf"));
  platform_.On("GET", "/user", [this](const Recorded& r, const std::smatch&) {
    Json u = fakeplatform::FakePlatform::DefaultUser();
    const std::string base = "http://" + r.Header("Host");
    u["features"]["esigning"]["pades_sign"] = false;
    u["features"]["digital_archive"] = {{"shortener_url", base + "/shortener/"}};
    u["features"]["watermark"] = {
        {"templates", {{"default", {{"de", base + "/templates/certify-de.pdf"}, {"default", base + "/none.pdf"}}}}}};
    return Answer::JSON(u);
  });
  PrepareParams pp;
  pp.Scope = "certify";
  pp.Lang = *language::ParseLang(ctx_, "de");
  pp.Upload = true;  // stored without the digital-twin QR code
  pp.Form = true;
  pp.EncryptionHexKey = kKeyHex;
  auto r = svc_.Prepare(ctx_, FileReference{.Document = docOf(pdf("gs"))}, pp);
  ASSERT_TRUE(r) << r.error().text();

  EXPECT_EQ(r->ID.size(), 11u);
  EXPECT_EQ(r->Link, platform_.URL() + "/shortener/" + r->ID + "#ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=");
  EXPECT_EQ(platform_.Count("GET", "/templates/certify-de.pdf"), 1u);
  EXPECT_EQ(platform_.Count("GET", "/none.pdf"), 0u);
  EXPECT_EQ(requests("GET", "/shortener/" + r->ID).size(), 1u);  // the id was free
  auto md = svc_.pdfProcessor->GetMetadata(*r->Document);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->DocumentOptions.DigitalArchiveOptions.Uri, r->Link);

  // Stored once, under the key, as the returned document.
  auto stored = platform_.Requests("POST", "/storage");
  ASSERT_EQ(stored.size(), 1u);
  auto plain = tess::pdf::crypt::DecryptFile(stored[0].body, kKeyHex, "", "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, *readAll(*r->Document));

  // The form announcement, every key present.
  auto files = platform_.Requests("POST", "/file");
  ASSERT_EQ(files.size(), 1u);
  auto body = files[0].BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, Json::array({{{"hashes", Json::array({{{"algorithm", "SHA-512"},
                                                           {"value", md->Hashes.GetHash("SHA-512", "whole_document")}}})},
                                 {"name", ""},
                                 {"claim_key", md->ClaimEncryptionPublicKey},
                                 {"digital_twin", false},
                                 {"form_status", "active"},
                                 {"id", md->FileUID}}}));
}

TEST_F(PrepareTest, PathsByScopeAndUserFeatures) {
  const std::string in = pdf("gs");
  PrepareParams pp;
  pp.EncryptionHexKey = kKeyHex;

  // PAdES for "sign" when the user signs with PAdES, even with a watermark feature.
  routes_.padesSign = true;
  platform_.On("GET", "/watermark.pdf", Answer::Text(in, 200, "application/pdf"));
  pp.Scope = "sign";
  auto r = svc_.Prepare(ctx_, FileReference{.Document = docOf(in)}, pp);
  ASSERT_TRUE(r) << r.error().text();
  auto processed = svc_.pdfProcessor->WasProcessed(*r->Document);
  EXPECT_TRUE(processed && *processed);
  // "attachment": the metadata only, no template.
  pp.Scope = "attachment";
  r = svc_.Prepare(ctx_, FileReference{.Document = docOf(in)}, pp);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(platform_.Count("GET", "/watermark.pdf"), 0u);
  // Neither DigitalArchive nor Upload: nothing stored, nothing announced.
  EXPECT_EQ(platform_.Count("POST", "/storage"), 0u);
  EXPECT_EQ(platform_.Count("POST", "/file"), 0u);

  // Upload alone stores.
  pp.Scope = "register";
  pp.Upload = true;
  r = svc_.Prepare(ctx_, FileReference{.Document = docOf(in)}, pp);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(platform_.Count("POST", "/storage"), 1u);

  // Refusals.
  r = svc_.Prepare(ctx_, FileReference{}, pp);
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::GetErrorCode(r.error()), "unable_to_process_input_file");
  platform_.On("GET", "/user", Answer::JSON({{"email", "bob@example.com"}, {"features", Json::object()}}));
  pp.DigitalArchive = true;
  r = svc_.Prepare(ctx_, FileReference{.Document = docOf(in)}, pp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "digital archive is unavailable in your user account");
  // A template answered with an error page is refused, never processed.
  platform_.On("GET", "/user", [](const Recorded& req, const std::smatch&) {
    return Answer::JSON({{"features", {{"watermark", {{"template_urls", {{"default", "http://" + req.Header("Host") + "/gone.pdf"}}}}}}}});
  });
  platform_.On("GET", "/gone.pdf", Answer::Text("<html>not here</html>", 404, "text/html"));
  pp.DigitalArchive = false;
  r = svc_.Prepare(ctx_, FileReference{.Document = docOf(in)}, pp);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("404"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace tess::cli::service::testing
