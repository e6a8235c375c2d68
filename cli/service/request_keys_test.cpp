// Request keys in link fragments, checked against tests/vectors/requests.json (Node Buffer and
// tweetnacl).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/service/requests.hpp"
#include "cli/service/service.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/links/links.hpp"

namespace tess::cli::service {
namespace {

// Checks reading and writing of link fragments against shared vectors and fixed strings. The
// vectors hold fragments with the key and algorithm expected from them, and an item link sealed by
// another implementation, so agreement does not rest on this code alone. The remaining tests build
// their links in place and compare fragments, error texts and a whole signer link.
nlohmann::json vectors() {
  std::ifstream f(std::string(TESS_SOURCE_DIR) + "/tests/vectors/requests.json");
  std::stringstream s;
  s << f.rdbuf();
  return nlohmann::json::parse(s.str());
}

// The vectors give one expected key for both key fields, since a key read from a link is stored in
// each.
TEST(RequestKeys, FragmentFormsReadAsTheKeyTheyCarry) {
  const auto all = vectors();
  for (const auto& v : all["fragments"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const std::string link = "https://archive.example/abc#" + v["fragment"].get<std::string>();
    auto keys = makeEncryptionKeysFromURL(link);
    ASSERT_TRUE(keys) << keys.error().text();
    EXPECT_EQ(keys->EncryptionKey, v["keyHex"]);
    EXPECT_EQ(keys->EncryptedEncryptionKey, v["keyHex"]);
    EXPECT_EQ(keys->EncryptionAlgorithm, v["algorithm"]);
    auto parts = getDigitalArchiveUriParts(link);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->DocumentRef, "abc");
  }
}

TEST(RequestKeys, LinksWithoutKeyOrDocumentAreRefusedWithoutShowingTheFragment) {
  // This has 43 characters, one short of the 44 that 32 bytes take with padding. The decoder is
  // expected to refuse it instead of filling in the "=".
  const std::string unpadded = "BxIdKDM-SVRfanWAi5ahrLfCzdjj7vkEDxolMDtGUVw";
  struct Case {
    std::string link, error;
  } cases[] = {
      {"https://archive.example/abc", "is not a DA URL"},
      {"/abc#secretkey", "is not a DA URL"},
      {"https://archive.example#secretkey", "is not a DA URL"},
      {"https://archive.example#secretkey#xor-b58", "is not a DA URL"},
      {"https://archive.example/abc#" + unpadded, "does not contain a valid encryption key"},
  };
  // The cases fail at different steps: no fragment, no host, no path, and a key that does not
  // decode. Each error must name its reason yet quote neither key text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto keys = makeEncryptionKeysFromURL(c.link);
    ASSERT_FALSE(keys);
    EXPECT_NE(keys.error().text().find(c.error), std::string::npos) << keys.error().text();
    EXPECT_EQ(keys.error().text().find("secretkey"), std::string::npos);
    EXPECT_EQ(keys.error().text().find(unpadded), std::string::npos);
  }
}

// One URL is reused for all three forms, so each write must also replace the previous fragment
// completely.
TEST(RequestKeys, FragmentBytesByAlgorithm) {
  const std::string key(64, 'a');
  net::URL u = *net::URL::Parse("https://app.example/sign");
  ASSERT_TRUE(writeEncryptionKeyToUriFragment({.EncryptionKey = key, .Password = "", .EncryptedEncryptionKey = "",
                                               .EncryptionAlgorithm = ""},
                                              u));
  // 32 bytes make 44 base64 characters with one "=" at the end; no "&" shows that no algorithm was
  // appended.
  EXPECT_EQ(u.Fragment().size(), 44u);
  EXPECT_EQ(u.Fragment().back(), '=');
  EXPECT_EQ(u.Fragment().find('&'), std::string::npos);

  ASSERT_TRUE(writeEncryptionKeyToUriFragment({.EncryptionKey = key, .Password = "p", .EncryptedEncryptionKey = "salt:00ff",
                                               .EncryptionAlgorithm = "xor-argon"},
                                              u));
  // The text is encoded as it stands, nine characters giving "c2FsdDowMGZm". Decoding it as hex
  // first would fail at the "s".
  EXPECT_EQ(u.Fragment(), tess::pdf::crypt::Base64URLEncode("salt:00ff") + "&xor-argon");

  ASSERT_TRUE(writeEncryptionKeyToUriFragment({.EncryptionKey = key, .Password = "p", .EncryptedEncryptionKey = "0102",
                                               .EncryptionAlgorithm = "xor-b58"},
                                              u));
  // Here the value is hex, so "0102" becomes two bytes and the fragment reads "AQI=&xor-b58". The
  // explicit length fixes the string at those two bytes.
  EXPECT_EQ(u.Fragment(), tess::pdf::crypt::Base64URLEncode(std::string("\x01\x02", 2)) + "&xor-b58");

  auto bad = getRequestKeyBytesForPasswordAlgorithm(key, "", "", "rot13");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown password encryption algorithm: rot13");
}

TEST(RequestKeys, ItemLinkFragmentOpensWithTheRequestKey) {
  // The item link written by tweetnacl opens with the request key to the document key's hex.
  auto v = vectors()["itemLink"];
  auto sealed = tess::pdf::links::base64Decode(v["fragment"].get<std::string>());
  ASSERT_TRUE(sealed);
  // The expected plaintext is the document key's hex text, the same form that encryptEncryptionKey
  // seals.
  auto plain = tess::pdf::crypt::DecryptFile(*sealed, v["requestKeyHex"].get<std::string>(), "", "");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, v["documentKeyHex"]);
}

TEST(RequestKeys, SignerLinkHasSortedQueryAndTheKeyOnlyInTheFragment) {
  api::SignatureRequest created;
  created.ID = "sr 1";
  created.SignerToken = "tok";
  created.SignerReservedID = "res";
  // The path "/" must give way to "/sign", while z=1 must survive and sort last.
  created.AppDomain = "https://app.example/?z=1";
  auto link = buildAppDomainSignURL("true", created,
                                    {.EncryptionKey = std::string(64, '0'), .Password = "", .EncryptedEncryptionKey = "",
                                     .EncryptionAlgorithm = ""});
  ASSERT_TRUE(link) << link.error().text();
  // The space in the ID comes out as "+", and the names follow byte order: "signatureRequestID"
  // before "signerReservedID", as "a" precedes "e".
  EXPECT_EQ(*link, "https://app.example/sign?forceIdentification=true&signatureRequestID=sr+1&signerReservedID=res&"
                   "signerToken=tok&z=1#" +
                       tess::pdf::crypt::Base64URLEncode(std::string(32, '\0')));
}

}  // namespace
}  // namespace tess::cli::service
