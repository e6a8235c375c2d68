// Signature request creation in process against the fake platform: the item link's fragment
// opens, with the request key, to the key of the archived document; the signer link carries
// the request key in its fragment only.
#include <mutex>
#include <set>

#include "cli/service/fixture_test.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/links/links.hpp"
#include "platform/errors/errors.hpp"
#include "tests/fakeplatform/request_routes.hpp"

namespace tess::cli::service::testing {
namespace {

class RequestTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    platform_.On("POST", "/signature/no-id/request", [](const Recorded&, const std::smatch&) {
      return Answer::JSON({{"send_email", false},
                           {"signers", Json::array({{{"id", "sr-1"},
                                                     {"email", "bob@example.com"},
                                                     {"signer_token", "tok-1"},
                                                     {"app_domain", "https://app.example"}}})}});
    });
  }
};

TEST_F(RequestTest, PlainRequestKeyOpensTheItemLink) {
  RequestParams params;
  params.PrepareParams.EncryptionHexKey = kKeyHex;
  params.PrepareParams.DigitalArchive = true;
  params.PrepareParams.Scope = "sign";
  params.SignatureRequest.Email = "bob@example.com";
  std::vector<RequestDocument> docs(1);
  docs[0].File.Document = docOf(pdf("gs"));
  docs[0].Filename = "gs.pdf";
  auto r = svc_.Request(ctx_, false, docs, params);
  ASSERT_TRUE(r) << r.error().text() << " " << r.error().toJson().dump();
  EXPECT_EQ(r->Password, "");

  auto signer = net::URL::Parse(r->RequestURL);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->Path, "/sign");
  EXPECT_EQ(signer->RawQuery, "signatureRequestID=sr-1&signerToken=tok-1");
  auto requestKey = tess::pdf::crypt::Base64URLDecode(signer->Fragment());
  ASSERT_TRUE(requestKey);
  EXPECT_EQ(tess::pdf::crypt::HexEncode(*requestKey), kKeyHex);

  auto sent = requests("POST", "/signature/no-id/request");
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].BodyJSON();
  ASSERT_TRUE(body);
  const auto& item = (*body)["signers"][0]["envelope_items"][0];
  auto link = net::URL::Parse(item["link"].get<std::string>());
  ASSERT_TRUE(link);
  EXPECT_FALSE(item["document_id"].get<std::string>().empty());
  auto sealed = tess::pdf::links::base64Decode(link->Fragment());
  ASSERT_TRUE(sealed);
  auto docKey = tess::pdf::crypt::DecryptFile(*sealed, kKeyHex, "", "");
  ASSERT_TRUE(docKey) << docKey.error().text();
  EXPECT_EQ(*docKey, kKeyHex);
  EXPECT_EQ((*body)["encryption_params"]["encryption_key"], signer->Fragment());
}

TEST_F(RequestTest, MissingRequestKeyIsRefusedBeforeAnythingIsStored) {
  RequestParams params;
  params.SignatureRequest.Email = "bob@example.com";
  std::vector<RequestDocument> docs(1);
  docs[0].File.Document = docOf(pdf("gs"));
  auto r = svc_.Request(ctx_, false, docs, params);
  ASSERT_FALSE(r);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(r.error()), "invalid_encryption_key");
  EXPECT_TRUE(requests("POST", "/signature").empty());
  EXPECT_TRUE(requests("POST", "/storage").empty());
}

// The status of a password-protected request read from its signer link: with the password each
// document's link carries its unlocked key; without it the keys stay locked.
TEST_F(RequestTest, StatusWithAndWithoutThePassword) {
  fakeplatform::RequestRoutes reqs;
  reqs.Install(platform_);
  reqs.PutComments("sr-1", Json::array({{{"id", "c1"}, {"file_id", "nowhere"}, {"author_uid", "u"},
                                         {"author_email", "a@example.com"}, {"author_name", "A"},
                                         {"content", "hi"}, {"created_at", "2024-05-02T10:00:00Z"}}}));
  RequestParams params;
  params.PrepareParams.EncryptionHexKey = kKeyHex;
  params.PrepareParams.DigitalArchive = true;
  params.PrepareParams.Scope = "sign";
  params.AutoPassword = true;
  params.SignatureRequest.Email = "bob@example.com";
  std::vector<RequestDocument> docs(1);
  docs[0].File.Document = docOf(pdf("gs"));
  docs[0].Filename = "gs.pdf";
  auto created = svc_.Request(ctx_, false, docs, params);
  ASSERT_TRUE(created) << created.error().text();

  auto status = svc_.GetSignatureRequest(ctx_, created->RequestURL, created->Password);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->URL, created->RequestURL);
  EXPECT_EQ(status->ID, "sr-1");
  EXPECT_EQ(status->Signer.Email, "bob@example.com");
  ASSERT_EQ(status->EnvelopeItems.size(), 1u);
  const auto& item = status->EnvelopeItems[0];
  EXPECT_EQ(item.Status, "pending");
  EXPECT_FALSE(item.SignedAt.has_value());
  EXPECT_TRUE(item.Comments.empty());  // the only comment is on another file
  auto fileURL = net::URL::Parse(item.FileURL);
  ASSERT_TRUE(fileURL) << item.FileURL;
  auto scheme = tess::pdf::links::parseEncScheme(ctx_, fileURL->Fragment(), tess::pdf::links::DocEncKey);
  ASSERT_TRUE(scheme);
  EXPECT_EQ(scheme->KeyInHex(ctx_).size(), 64u);  // unlocked: the plain document key
  auto json = json::ToJson(*status);
  EXPECT_EQ(json["envelope_items"][0]["comments"], Json::array());

  auto locked = svc_.GetSignatureRequest(ctx_, created->RequestURL, "");
  ASSERT_FALSE(locked);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(locked.error()), "decryption_failed");
}

TEST_F(RequestTest, FileStatusNeedsTheDocument) {
  fakeplatform::RequestRoutes reqs;
  reqs.Install(platform_);
  auto missing = svc_.FileStatus(ctx_, FileReference{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(missing.error()), "unable_to_process_input_file");
}

}  // namespace
}  // namespace tess::cli::service::testing
