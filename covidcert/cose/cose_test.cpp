/*
 * Checks the CBOR and COSE code against fixed byte strings, public test cases and a signature made
 * with a fresh key. The CBOR tests compare encodings as hex and pin the error text for broken
 * input. The COSE tests fix the bytes of the header, Sig_structure and message, then let OpenSSL,
 * through verifyES256, judge whether a signature really covers those bytes. The loops over public
 * cases count what they checked, so a set that is filtered down to nothing fails instead of
 * passing.
 */
#include "covidcert/cose/cose.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "covidcert/cose/cbor.hpp"
#include "covidcert/testutil_test.hpp"

namespace tess::covidcert::cose {
namespace {

using testutil::hex;
using testutil::unhex;

// A failed encode is recorded as a test failure and gives an empty string, so the caller's
// comparison never reads a Result without a value.
std::string enc(const Item& i) {
  auto r = i.Encode();
  EXPECT_TRUE(r.has_value());
  return r ? hex(*r) : "";
}

// RFC 8949, Appendix A (the 64-bit float forms where the RFC shows its shortest form).
TEST(CBOR, EncodesRFC8949Examples) {
  // The integers sit on both sides of the length steps: 23 fits in the first byte (17), 24 needs a
  // second (1818). A negative n is stored as -1 - n, so -260 becomes 259 = 0x0103 behind the
  // two-byte head 39.
  struct Case {
    Item item;
    std::string hex;
  } cases[] = {
      {Item::Int(0), "00"},
      {Item::Int(1), "01"},
      {Item::Int(23), "17"},
      {Item::Int(24), "1818"},
      {Item::Int(100), "1864"},
      {Item::Int(1000), "1903e8"},
      {Item::Int(1000000), "1a000f4240"},
      {Item::Int(1000000000000), "1b000000e8d4a51000"},
      {Item::Int(-1), "20"},
      {Item::Int(-10), "29"},
      {Item::Int(-100), "3863"},
      {Item::Int(-1000), "3903e7"},
      {Item::Int(-260), "390103"},
      {Item::Float64(1.1), "fb3ff199999999999a"},
      {Item::Float64(1.0e300), "fb7e37e43c8800759c"},
      {Item::Float64(-4.1), "fbc010666666666666"},
      {Item::Bool(false), "f4"},
      {Item::Bool(true), "f5"},
      {Item::Null(), "f6"},
      {Item::Bytes(""), "40"},
      {Item::Bytes(unhex("01020304")), "4401020304"},
      {Item::Text(""), "60"},
      {Item::Text("IETF"), "6449455446"},
      {Item::Text("\xc3\xbc"), "62c3bc"},
      {Item::Array({}), "80"},
      {Item::Array({Item::Int(1), Item::Array({Item::Int(2), Item::Int(3)}), Item::Array({Item::Int(4), Item::Int(5)})}),
       "8301820203820405"},
      {Item::Map({{Item::Int(1), Item::Int(2)}, {Item::Int(3), Item::Int(4)}}), "a201020304"},
      {Item::Tag(1, Item::Int(1363896240)), "c11a514b67b0"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc(c.item), c.hex);
}

TEST(CBOR, JSONNumbersAreSixtyFourBitFloats) {
  // {"dn": 1, "x": [true, null, "a"]}: the integer 1 as the nine bytes of 1.0.
  auto j = nlohmann::json::parse(R"({"dn": 1, "x": [true, null, "a"]})");
  // a2 opens a map of two, 62646e is "dn", 6178 is "x" and 83 starts the array. nlohmann::json
  // keeps object keys sorted, so "dn" comes first whatever order the text had.
  EXPECT_EQ(enc(Item::FromJSON(j)), "a262646efb3ff00000000000006178" "83f5f66161");
}

TEST(CBOR, DecodesWhatItReadsAndRefusesBrokenInput) {
  // d2 is the tag type 0xc0 plus 18 in the low five bits. Inside are a protected header, {4:
  // h'1234'}, three payload bytes and an empty signature.
  auto v = Decode(unhex("d28443a10126a104421234" "43010203" "40"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->kind, Value::Kind::Tag);
  EXPECT_EQ(v->number, 18u);
  // One-byte tags (6 to 20) and half floats are read.
  auto h = Decode(unhex("f93e00"));
  ASSERT_TRUE(h.has_value());
  // 3e00 has exponent bits 15 and fraction 512, which gives 2^(15 - 15) * (1 + 512 / 1024) = 1.5.
  EXPECT_EQ(h->real, 1.5);
  // Indefinite lengths (RFC 8949, Appendix A): [_ 1, [2, 3], [_ 4, 5]], {_ "a": 1}, (_ h'0102', h'03').
  auto ia = Decode(unhex("9f018202039f0405ffff"));
  ASSERT_TRUE(ia.has_value());
  EXPECT_EQ(*ToJSON(*ia), nlohmann::json::parse("[1, [2, 3], [4, 5]]"));
  auto im = Decode(unhex("bf616101ff"));
  ASSERT_TRUE(im.has_value());
  EXPECT_EQ(*ToJSON(*im), nlohmann::json::parse(R"({"a": 1})"));
  auto is = Decode(unhex("5f4201024103ff"));
  ASSERT_TRUE(is.has_value());
  // The chunks 420102 and 4103 come back joined as one byte string, with no trace of where they
  // were split.
  EXPECT_EQ(hex(is->bytes), "010203");
  // Text strings in UTF-8: "é", U+10FFFF, and (_ "a", "b").
  const std::pair<const char*, const char*> texts[] = {
      {"62c3a9", "\xc3\xa9"}, {"64f48fbfbf", "\xf4\x8f\xbf\xbf"}, {"7f61616162ff", "ab"}};
  for (const auto& [in, text] : texts) {
    auto t = Decode(unhex(in));
    ASSERT_TRUE(t.has_value()) << in << ": " << t.error().text();
    EXPECT_EQ(*ToJSON(*t), nlohmann::json(text)) << in;
  }
  // The exact text shows which check refused the input. For example, 9b and bb followed by eight
  // ff bytes announce 2^64 - 1 members, and the error must name the oversized count rather than a
  // plain end of data.
  struct Bad {
    std::string hex, error;
  } bad[] = {
      {"", "cbor: unexpected end of data"},
      {"5f", "cbor: unexpected end of data"},
      {"5f6161ff", "cbor: malformed string chunk"},
      {"ff", "cbor: unexpected break"},
      {"44010203", "cbor: string runs past the end of data"},
      {"9bffffffffffffffff", "cbor: array runs past the end of data"},
      {"bbffffffffffffffff", "cbor: map runs past the end of data"},
      {"0102", "cbor: extra data after the item"},
      {"1c", "cbor: reserved additional information 28"},
      // Not UTF-8: a lone byte ff, a lone continuation byte, an overlong "/", a surrogate, a
      // code point above U+10FFFF, a sequence cut short, and one split across two chunks.
      {"61ff", "cbor: invalid UTF-8 in text string"},
      {"6180", "cbor: invalid UTF-8 in text string"},
      {"62c0af", "cbor: invalid UTF-8 in text string"},
      {"63eda080", "cbor: invalid UTF-8 in text string"},
      {"64f4908080", "cbor: invalid UTF-8 in text string"},
      {"62e282", "cbor: invalid UTF-8 in text string"},
      {"7f61c361a9ff", "cbor: invalid UTF-8 in text string"},
      {"a161ff01", "cbor: invalid UTF-8 in text string"},
      {[] {
         // A hundred one-item arrays around a 0 are well-formed CBOR, so depth is the one reason
         // to refuse them.
         std::string s;
         for (int i = 0; i < 100; ++i) s += "81";
         return s + "00";
       }(),
       "cbor: nesting too deep"},
  };
  for (const auto& b : bad) {
    auto r = Decode(unhex(b.hex));
    ASSERT_FALSE(r.has_value()) << b.hex;
    EXPECT_EQ(r.error().text(), b.error) << b.hex;
  }
}

TEST(COSE, ProtectedHeaderAndSigStructureBytes) {
  auto h = ProtectedHeader();
  ASSERT_TRUE(h.has_value());
  // -7 is stored as 6, giving 0x20 + 6 = 26; 61 is above 23 and so takes the extra byte in 183d.
  EXPECT_EQ(hex(*h), "a2012603183d");  // {1: -7, 3: 61}
  // The header goes in as a byte string (46 and its six bytes), not as a nested map, so the
  // signature covers its exact encoding.
  auto s = SigStructure(*h, unhex("a10102"));
  ASSERT_TRUE(s.has_value());
  // ["Signature1", h'a2012603183d', h'', h'a10102']
  EXPECT_EQ(hex(*s), "846a5369676e61747572653146a2012603183d4043a10102");
  auto p = PrepareCWTHashToSign(unhex("a10102"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->protectedHeader, *h);
  std::uint8_t d[32];
  unsigned n = 0;
  // Hashing the expected structure here separately shows that the digest handed out covers the
  // whole Sig_structure and not the payload alone.
  EVP_Digest(s->data(), s->size(), d, &n, EVP_sha256(), nullptr);
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(p->digest.data()), 32)),
            hex(std::string_view(reinterpret_cast<const char*>(d), 32)));
}

TEST(COSE, BuildCWTBytes) {
  // The signature is filler, since BuildCWT does not verify it. Its 64 bytes need a length byte of
  // their own, hence 5840, while the shorter strings carry their length in the first byte.
  auto m = BuildCWT(unhex("a10102"), unhex("a2012603183d"), std::string(64, '\x11'), unhex("1234"));
  ASSERT_TRUE(m.has_value());
  // 18([h'a2012603183d', {4: h'1234'}, h'a10102', h'1111...'])
  EXPECT_EQ(hex(*m), "d28446a2012603183da104421234" "43a10102" "5840" + hex(std::string(64, '\x11')));
}

// ---- signatures ----

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Verifies a raw r || s ES256 signature over `msg`.
bool verifyES256(EVP_PKEY* key, std::string_view msg, std::string_view sig) {
  // r and s take 32 bytes each for P-256, and the split below reads both halves without looking at
  // the size again.
  if (sig.size() != 64) return false;
  ECDSA_SIG* es = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so freeing es releases them as well.
  ECDSA_SIG_set0(es, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // OpenSSL verifies ECDSA signatures in DER form, while COSE carries r || s. With der null,
  // i2d_ECDSA_SIG allocates the buffer, which is why OPENSSL_free follows below.
  int derLen = i2d_ECDSA_SIG(es, &der);
  ECDSA_SIG_free(es);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // EVP_DigestVerify hashes msg itself, so callers pass the full Sig_structure; passing a digest
  // would hash twice and fail.
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, std::size_t(derLen), reinterpret_cast<const unsigned char*>(msg.data()),
                             msg.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  return ok;
}

// Takes the public key from a base64 DER certificate, or returns a null key when it does not
// parse. EVP_DecodeBlock writes three bytes for four characters, so a buffer as long as the text
// is enough. It counts padding as zero bytes, which d2i_X509 ignores because DER carries its own
// length.
PKey certificateKey(const std::string& b64) {
  std::string der(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, n);
  if (cert == nullptr) return PKey(nullptr, EVP_PKEY_free);
  // X509_get_pubkey returns a reference of its own, so the key outlives the certificate freed
  // next.
  PKey key(X509_get_pubkey(cert), EVP_PKEY_free);
  X509_free(cert);
  return key;
}

// Our Sig_structure of each ES256 test case's protected header and payload verifies with the
// case's certificate; the case with a broken signature does not.
TEST(COSE, SigStructureVerifiesWithPublicTestCases) {
  int checked = 0;
  for (const auto& [name, c] : testutil::cases({"COSE", "TESTCTX", "EXPECTEDRESULTS"})) {
    if (!c["EXPECTEDRESULTS"].contains("EXPECTEDVERIFY")) continue;
    auto msg = ParseSign1(unhex(c["COSE"].get<std::string>()));
    ASSERT_TRUE(msg.has_value()) << name << ": " << msg.error().text();
    auto header = Decode(msg->protectedHeader);
    ASSERT_TRUE(header.has_value()) << name;
    const Value* alg = header->Member(kHeaderAlgorithm);
    // Cases with another algorithm, or with none in the protected header, are skipped and not
    // counted, as verifyES256 handles ES256 alone.
    if (alg == nullptr || !alg->IsInt(kAlgorithmES256)) continue;
    auto key = certificateKey(c["TESTCTX"]["CERTIFICATE"].get<std::string>());
    ASSERT_NE(key, nullptr) << name;
    // The header bytes go in as received. Encoding the decoded map again could change its order or
    // number forms, and with them the hash.
    auto sig = SigStructure(msg->protectedHeader, msg->payload);
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(verifyES256(key.get(), *sig, msg->signature), c["EXPECTEDRESULTS"]["EXPECTEDVERIFY"].get<bool>())
        << name;
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

// Our claims, written from a case's JSON with the case's issuer and times, decode to what the
// case's own CBOR decodes to (some cases carry the certificate alone, without the claims).
TEST(COSE, ClaimsMatchPublicTestCases) {
  int checked = 0;
  for (const auto& [name, c] : testutil::cases({"JSON", "CBOR", "EXPECTEDRESULTS"})) {
    // The default of false also skips cases that state no decoding result.
    if (!c["EXPECTEDRESULTS"].value("EXPECTEDDECODE", false)) continue;
    auto theirs = Decode(unhex(c["CBOR"].get<std::string>()));
    ASSERT_TRUE(theirs.has_value()) << name << ": " << theirs.error().text();
    const Value* hc = theirs->Member(kClaimHealthCertificate);
    // These values stand when a case has no claims around its certificate. Expiry and issue time
    // differ, so swapping the two would show in the checks below.
    Claims claims{"XX", 2, 1, c["JSON"]};
    const Value* cert = &*theirs;
    if (hc != nullptr) {
      claims.issuer = theirs->Member(kClaimIssuer)->bytes;
      // number holds the time itself because these claims are unsigned; for a Negative item it
      // would hold -1 - value.
      claims.expiry = std::int64_t(theirs->Member(kClaimExpiry)->number);
      claims.issuedAt = std::int64_t(theirs->Member(kClaimIssuedAt)->number);
      cert = hc->Member(1);
      ASSERT_NE(cert, nullptr) << name;
    }
    auto ours = EncodeClaims(claims);
    ASSERT_TRUE(ours.has_value());
    auto back = Decode(*ours);
    ASSERT_TRUE(back.has_value()) << name;
    ASSERT_EQ(back->entries.size(), 4u);
    EXPECT_EQ(back->Member(kClaimIssuer)->bytes, claims.issuer);
    EXPECT_TRUE(back->Member(kClaimExpiry)->IsInt(claims.expiry));
    EXPECT_TRUE(back->Member(kClaimIssuedAt)->IsInt(claims.issuedAt));
    auto theirJSON = ToJSON(*cert);
    auto ourJSON = ToJSON(*back->Member(kClaimHealthCertificate)->Member(1));
    ASSERT_TRUE(theirJSON && ourJSON) << name;
    // The comparison is on JSON, not bytes: EncodeClaims writes a 1 as a 64-bit float where the
    // case may hold an integer, and nlohmann::json treats 1 and 1.0 as equal.
    EXPECT_EQ(*ourJSON, *theirJSON) << name;
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

// A message signed with a test key: the digest we hand out is the one the verifier checks.
TEST(COSE, Sign1SignedWithTestKeyVerifies) {
  PKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  auto payload = EncodeClaims({"CH", 1700000000, 1600000000, nlohmann::json{{"ver", "1.0.0"}}});
  ASSERT_TRUE(payload.has_value());
  auto h = PrepareCWTHashToSign(*payload);
  ASSERT_TRUE(h.has_value());

  // The digest is already the SHA-256 of the Sig_structure, so it must be signed without hashing
  // it again, or the verification below fails.
  const std::string raw = testutil::signRaw(
      key.get(), std::string_view(reinterpret_cast<const char*>(h->digest.data()), h->digest.size()));
  ASSERT_EQ(raw.size(), 64u);

  auto msg = BuildCWT(*payload, h->protectedHeader, raw, unhex("6457"));
  ASSERT_TRUE(msg.has_value());
  auto parsed = ParseSign1(*msg);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->payload, *payload);
  ASSERT_NE(parsed->unprotected.Member(kHeaderKeyID), nullptr);
  EXPECT_EQ(parsed->unprotected.Member(kHeaderKeyID)->bytes, unhex("6457"));
  // Rebuilt from the parsed message alone, as a verifier would do, so header or payload bytes
  // altered on the way would break the signature.
  auto sig = SigStructure(parsed->protectedHeader, parsed->payload);
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(verifyES256(key.get(), *sig, parsed->signature));
  std::string tampered = *sig;
  // The structure ends with the payload, so this flips one bit of its last byte and shows that the
  // check above does not accept just anything.
  tampered.back() ^= 1;
  EXPECT_FALSE(verifyES256(key.get(), tampered, parsed->signature));
}

}  // namespace
}  // namespace tess::covidcert::cose
