/*
 * Checks JWS parsing and verification with tokens that were signed elsewhere, the RFC 7515 example
 * and one vector for each supported curve, and then with altered copies of them. Keys arrive as
 * PEM text and go through DecodePublicKey. Since the unaltered tokens verify with the same keys, a
 * refusal can be put down to the alteration.
 */
#include "erx/jws.hpp"

#include <gtest/gtest.h>

#include "erx/testutil_test.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::erx {
namespace {

// A PEM that does not decode records a test failure and gives null, which VerifyJWS answers with
// an error, so the test goes on without a crash.
PublicKeyPtr key(const std::string& pem) {
  auto k = DecodePublicKey(Context(), pem);
  EXPECT_TRUE(k.has_value());
  return k ? *k : nullptr;
}

std::string b64urlNoPad(std::string_view bytes) {
  std::string s = pdf::crypt::Base64URLEncode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// RFC 7515 appendix A.3: ES256 with the P-256 key given there as a JWK.
TEST(JWSTest, VerifiesRFC7515ExampleES256) {
  // The "=" is added to the 43 characters of each coordinate to reach 44, a multiple of four; each
  // one decodes to 32 bytes.
  const std::string x = *pdf::crypt::Base64URLDecode("f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU=");
  const std::string y = *pdf::crypt::Base64URLDecode("x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0=");
  // The JWK gives only the coordinates, so the public key is assembled here: a fixed prefix, 0x04
  // for an uncompressed point, then x and y.
  const std::string spki = *pdf::crypt::HexDecode("3059301306072a8648ce3d020106082a8648ce3d030107034200") + "\x04" + x + y;
  const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + pdf::crypt::Base64StdEncode(spki) + "\n-----END PUBLIC KEY-----\n";
  const std::string jws =
      "eyJhbGciOiJFUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
  auto parsed = ParseCompactJWS(jws);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  // The line breaks and blanks inside the payload must come out byte for byte, as the JSON is not
  // parsed or rewritten.
  EXPECT_EQ(parsed->Payload, "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}");
  auto k = key(pem);
  EXPECT_TRUE(VerifyJWS(*parsed, k.get()).has_value());
}

// ES256 and ES384 by @noble/curves (tests/vectors/generate.mjs).
TEST(JWSTest, VerifiesVectorsAndFixesTheAlgorithmByKey) {
  const auto& v = testing::vectors().at("jws");
  ASSERT_EQ(v.size(), 2u);
  auto p256 = key(v.at(0).at("publicKey"));
  auto p384 = key(v.at(1).at("publicKey"));
  for (const auto& c : v) {
    auto parsed = ParseCompactJWS(c.at("jws").get<std::string>());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Payload, c.at("payload").get<std::string>());
    auto k = key(c.at("publicKey"));
    EXPECT_TRUE(VerifyJWS(*parsed, k.get()).has_value()) << c.at("alg");
    // The other curve's key refuses it: its algorithm differs from the header's.
    EXPECT_FALSE(VerifyJWS(*parsed, (c.at("alg") == "ES256" ? p384 : p256).get()).has_value());
  }

  // The ES256 token with another header: the signature input changes too, but the header's
  // algorithm is refused before any signature check.
  auto es256 = ParseCompactJWS(v.at(0).at("jws").get<std::string>());
  // "ES384" is a supported algorithm but not the one of this key, and "es256" shows that the
  // comparison heeds case.
  for (const char* alg : {"none", "HS256", "ES384", "ES512", "RS256", "es256"}) {
    SCOPED_TRACE(alg);
    CompactJWS forged = *es256;
    // Only the parsed header changes. SigningInput and Signature stay those of the valid token, so
    // nothing but the algorithm comparison can refuse this copy; the message checked below
    // confirms it.
    forged.Header["alg"] = alg;
    auto r = VerifyJWS(forged, p256.get());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("does not match"), std::string::npos);
  }
  // A changed payload.
  const std::string token = v.at(0).at("jws");
  // The header and the signature are kept and only the middle part is swapped: "h.p.s" becomes
  // "h.b3RoZXI.s". The token still parses, so the refusal has to come from VerifyJWS.
  auto d1 = token.find('.'), d2 = token.rfind('.');
  auto changed = ParseCompactJWS(token.substr(0, d1 + 1) + b64urlNoPad("other") + token.substr(d2));
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(VerifyJWS(*changed, p256.get()).has_value());
}

TEST(JWSTest, ParseFailures) {
  const std::string header = b64urlNoPad(R"({"alg":"ES256"})");
  // In order: too few parts, too many parts, a header outside the base64url alphabet, a header
  // that is a JSON array, and an object without "alg".
  for (std::string bad : {std::string("a.b"), std::string("a.b.c.d"), "***." + header + ".AA",
                          b64urlNoPad("[1]") + ".AA.AA", b64urlNoPad(R"({"x5c":[]})") + ".AA.AA"}) {
    EXPECT_FALSE(ParseCompactJWS(bad).has_value()) << bad;
  }
  // The signature "AA" is a single byte, which parsing accepts; its length is checked only in
  // VerifyJWS.
  auto noChain = ParseCompactJWS(header + ".AA.AA");
  ASSERT_TRUE(noChain.has_value());
  EXPECT_TRUE(CertificateChain(*noChain)->empty());
  // Parsing succeeds in spite of the bad entry, because the chain is decoded only when
  // CertificateChain is called.
  auto badChain = ParseCompactJWS(b64urlNoPad(R"({"alg":"ES256","x5c":["@@"]})") + ".AA.AA");
  ASSERT_TRUE(badChain.has_value());
  auto chain = CertificateChain(*badChain);
  ASSERT_FALSE(chain.has_value());
  EXPECT_TRUE(chain.error().text().starts_with("could not base64-decode certificate: "));
}

}  // namespace
}  // namespace tess::erx
