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

}  // namespace
}  // namespace tess::cli::service::testing
