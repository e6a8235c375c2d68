// Canonical form and claim hashes against the independent vectors of tests/vectors/claims.json
// (a reference writer in the vector generator) and the RFC 8785 cases whose form agrees.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "claims/claim/canonical.hpp"
#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"

namespace tess::claims::claim {
namespace {

// Binary mode keeps the bytes as stored, which matters because the canonical cases are compared
// byte for byte. A file that can't be opened yields an empty string rather than an error here.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file is parsed on the first call and kept in a function-local static, so the tests share one
// copy and must not change it.
const json::Json& vectors() {
  static const json::Json v = json::Json::parse(readFile(TESS_SOURCE_DIR "/tests/vectors/claims.json"));
  return v;
}

// The vectors name their schemas under the default base.
bool defaultBase() { return ClaimSchemaBaseURL() == vectors()["schemaBaseURL"].get<std::string>(); }
// It has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would go on.
#define REQUIRE_DEFAULT_BASE() \
  if (!defaultBase()) GTEST_SKIP() << "vectors are made for the default TESS_CLAIM_SCHEMA_BASE_URL"

// A JSON text as a claim holds it: every number a double.
json::Json asClaimValue(const std::string& text) {
  // Claim::FromJson is given an object here, so the text is wrapped as member "v" and that member
  // is taken out again. A bare array or string can thus go through the same conversion as a real
  // claim.
  auto c = Claim::FromJson(json::Json{{"v", json::Json::parse(text)}});
  EXPECT_TRUE(c);
  return c->Members["v"];
}

// Goes through json::Unmarshal, so the text is parsed and converted in one step, and the error
// text shows up in the test output.
Claim claimOf(const std::string& text) {
  auto c = json::Unmarshal<Claim>(text);
  EXPECT_TRUE(c) << c.error().text();
  return *c;
}

// Two lowercase digits per byte with the leading zero kept, so byte 10 gives "0a". Without the
// padding the result could not be compared with the hex strings in the vectors.
std::string hex(const Digest& d) {
  std::string out;
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}

const Context ctx = Context::Background();

// The text is first converted as a claim's value, so the writer is tested on the values a claim
// really holds and not on the raw parse.
TEST(Canonical, MatchesTheReferenceWriter) {
  for (const auto& c : vectors()["canonical"]) {
    auto out = WriteCanonical(asClaimValue(c["text"]));
    ASSERT_TRUE(out) << c["name"] << ": " << out.error().text();
    EXPECT_EQ(*out, c["canonical"].get<std::string>()) << c["name"];
  }
}

TEST(Canonical, MatchesRFC8785WhereTheFormsAgree) {
  for (const char* name : {"arrays", "french", "structures", "unicode"}) {
    const std::string dir = TESS_SOURCE_DIR "/tests/data/json-canonicalization/";
    // The expected files may end in line breaks that the canonical form doesn't have, so these are
    // stripped below before the exact comparison.
    std::string expected = readFile(dir + "output/" + name + ".json");
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    auto out = WriteCanonical(asClaimValue(readFile(dir + "input/" + name + ".json")));
    ASSERT_TRUE(out) << name;
    EXPECT_EQ(*out, expected) << name;
  }
}

TEST(Canonical, RefusesWhatHasNoCanonicalForm) {
  // 0xC3 opens a two-byte sequence, but the next byte is a space (0x20), which is no continuation
  // byte.
  EXPECT_FALSE(WriteCanonical(json::Json(std::string("bad \xC3 utf-8"))));
  // The three bytes decode to 0xD000 + (0x20 << 6) = U+D800, a code point UTF-8 does not allow.
  EXPECT_FALSE(WriteCanonical(json::Json(std::string("\xED\xA0\x80"))));  // a surrogate
  // The low bits give 0x2F, which must be written as one byte; the two-byte spelling has to be
  // refused, not normalised.
  EXPECT_FALSE(WriteCanonical(json::Json(std::string("\xC0\xAF"))));      // overlong "/"
  EXPECT_FALSE(WriteCanonical(json::Json{{std::string("k\xFF"), 1}}));    // in a member name
  // The infinity sits inside an array, so this also checks that a failure in an element reaches
  // the caller.
  EXPECT_FALSE(WriteCanonical(json::Json::array({std::numeric_limits<double>::infinity()})));
  EXPECT_FALSE(WriteCanonical(json::Json(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ClaimHash, MatchesTheVectors) {
  REQUIRE_DEFAULT_BASE();
  for (const auto& v : vectors()["claimHashes"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const Claim c = claimOf(v["text"]);
    // The copy is compared after both hash calls, to prove that neither alters the claim it is
    // called on.
    const Claim before = c;
    auto h = c.Hash(ctx);
    // A vector carries either the expected hash or the exact error text. The unsigned hash below
    // is decided separately, so one of the two may succeed where the other fails.
    if (v.contains("hash")) {
      ASSERT_TRUE(h) << h.error().text();
      EXPECT_EQ(*h, v["hash"].get<std::string>());
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().text(), v["hashError"].get<std::string>());
    }
    auto u = c.HashUnsigned(ctx);
    if (v.contains("unsigned")) {
      ASSERT_TRUE(u) << u.error().text();
      EXPECT_EQ(hex(*u), v["unsigned"].get<std::string>());
    } else {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error().text(), v["unsignedError"].get<std::string>());
    }
    // Hashing changes nothing: "metadata" stays, no "exp" appears.
    EXPECT_EQ(c, before);
  }
}

TEST(ClaimHash, TypedDocumentClaimsHashLikeTheGenericOnes) {
  REQUIRE_DEFAULT_BASE();
  for (const auto& v : vectors()["claimHashes"]) {
    const std::string name = v["name"];
    // Keeps the vectors that convert to the typed claim and have an expected hash: names starting
    // with "claim/v" and two special cases. The rest are skipped, not failed.
    if (!name.starts_with("claim/v") && name != "proof as one object" && name != "exp with a fraction of zero") continue;
    SCOPED_TRACE(name);
    auto typed = NewClaimV2FromClaim(ctx, claimOf(v["text"]));
    ASSERT_TRUE(typed) << typed.error().text();
    auto h = typed->Hash(ctx);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, v["hash"].get<std::string>());
    if (name != "claim/v2 without exp") {  // the typed claim always has "exp"
      auto u = typed->HashUnsigned(ctx);
      ASSERT_TRUE(u);
      EXPECT_EQ(hex(*u), v["unsigned"].get<std::string>());
    }
  }
}

TEST(ClaimHash, TypedEncryptedAndIdentityClaims) {
  REQUIRE_DEFAULT_BASE();
  std::map<std::string, json::Json> byName;
  for (const auto& v : vectors()["claimHashes"]) byName[v["name"]] = v;
  // The generic claim is checked against this same hash in MatchesTheVectors. The typed claim,
  // whose Algorithm reads "ECIES", must still give it, so filling in the algorithm may not change
  // the hash.
  const auto& noAlg = byName["encryptedclaim/v1 without algorithm"];
  auto enc = NewEncryptedClaimV1FromClaim(ctx, claimOf(noAlg["text"]));
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->Algorithm, "ECIES");
  EXPECT_EQ(*enc->Hash(ctx), noAlg["hash"].get<std::string>());

  const auto& id = byName["idclaim/v1"];
  auto idc = json::Unmarshal<IdClaimV1>(id["text"].get<std::string>());
  ASSERT_TRUE(idc);
  EXPECT_EQ(hex(*idc->HashUnsigned(ctx)), id["unsigned"].get<std::string>());
  ASSERT_TRUE(idc->GetProof());
  // The creator keeps its mixed case ("Bb"); reading a proof must not lowercase the address.
  EXPECT_EQ(idc->GetProof()->Creator, "0x00000000000000000000000000000000000000Bb");
}

TEST(ClaimHash, ContextAndIdChecks) {
  // A numeric "@id" reads as an empty id instead of failing.
  Claim noId = claimOf(R"({"@context":"x","@id":3})");
  EXPECT_EQ(noId.GetId(), "");
  EXPECT_FALSE(noId.IsEncrypted());
  // Without "@context" a claim counts as not encrypted.
  EXPECT_FALSE(claimOf(R"({"@id":"cert:hash:0x1"})").IsEncrypted());
  Claim enc;
  enc.Members["@context"] = EncryptedClaimV1Schema();
  EXPECT_TRUE(enc.IsEncrypted());
  // The address part is lowercased: "0xAbC0" becomes "0xabc0" behind the prefix.
  EXPECT_EQ(AddressToCertId("0xAbC0"), "cert:addr:0xabc0");

  // An encrypted claim needs a textual "@id"; the schema and algorithm are its own.
  auto noIdEnc = NewEncryptedClaimV1FromClaim(ctx, claimOf(R"({"@context":"other","claim":"x"})"));
  ASSERT_FALSE(noIdEnc);
  EXPECT_EQ(noIdEnc.error().text(), "missing valid id field");
  auto rewritten = NewEncryptedClaimV1FromClaim(ctx, claimOf(R"({"@context":"other","@id":"i","algorithm":"RSA"})"));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->Context, EncryptedClaimV1Schema());
  EXPECT_EQ(rewritten->Algorithm, "ECIES");
}

TEST(Proofs, ReadAndWriteTheirOwnForms) {
  auto one = Proofs::UnmarshalJSON(R"({"type":"ECDSA","creator":"0xA"})");
  auto list = Proofs::UnmarshalJSON(R"([{"type":"ECDSA","creator":"0xA"}])");
  ASSERT_TRUE(one && list);
  // A single object and a list with one element read as equal values, and writing one proof gives
  // the bare object again. A list is written from two proofs on.
  EXPECT_EQ(*one, *list);
  EXPECT_EQ(one->MarshalJSON(), R"({"type":"ECDSA","creator":"0xA"})");
  Proof a, b;
  a.Type = "ECDSA";
  b.Type = "QES-eIDAS";
  Proofs two{a, b};
  // Empty members are left out of the output, which is why only "type" appears.
  EXPECT_EQ(two.MarshalJSON(), R"([{"type":"ECDSA"},{"type":"QES-eIDAS"}])");
  EXPECT_TRUE(Proofs::UnmarshalJSON("null")->empty());
  EXPECT_FALSE(Proofs::UnmarshalJSON(R"("ECDSA")"));
  b.Type = "AES-ZertES";
  // FirstECDSA gives nothing when no proof has that type; it does not fall back to the first
  // proof.
  EXPECT_FALSE(Proofs{b}.FirstECDSA());
}

TEST(Proofs, GenericClaimLookup) {
  struct Case {
    const char* proof;
    const char* wantCreator;  // nullptr: no proof
  };
  // A lone object is taken whatever its type, while a list is searched for an ECDSA proof and
  // elements that aren't objects, such as the 7, are passed over.
  for (const Case& c : {
           Case{R"({"type":"AES-ZertES","creator":"a"})", "a"},  // an object, whatever its type
           Case{R"([{"type":"AES-ZertES","creator":"a"},7,{"type":"ECDSA","creator":"b"}])", "b"},
           Case{R"([{"type":"AES-ZertES","creator":"a"}])", nullptr},
           Case{R"({"type":"ECDSA","creator":5})", nullptr},  // member of the wrong type
           Case{R"("ECDSA")", nullptr},
       }) {
    Claim cl = claimOf(std::string(R"({"proof":)") + c.proof + "}");
    auto p = cl.GetProof();
    if (c.wantCreator == nullptr) {
      EXPECT_FALSE(p) << c.proof;
    } else {
      ASSERT_TRUE(p) << c.proof;
      EXPECT_EQ(p->Creator, c.wantCreator);
    }
  }
}

TEST(HashableTime, ReadsOnlyASingleIntegerValue) {
  // The spaces inside the braces are part of the expected text, so a change of layout fails the
  // test.
  EXPECT_EQ(HashableTime{1600000000}.MarshalJSON(), "{ \"value\": 1600000000 }");
  EXPECT_EQ(HashableTime{}.MarshalJSON(), "{ \"value\": 0 }");
  EXPECT_EQ(HashableTime::UnmarshalJSON("{ \"value\": 1600000000 }")->Seconds, 1600000000);
  // Null, no member, two members, a wrong name and an array all end in the same message.
  for (const char* bad : {"null", "{}", R"({"value":1,"other":2})", R"({"other":1})", "[1]"}) {
    auto t = HashableTime::UnmarshalJSON(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().text(), "expecting only one value in JSON") << bad;
  }
  // Here the member is right but its value is not an integer that fits: 1e30 is far beyond 64
  // bits.
  for (const char* bad : {R"({"value":1.5})", R"({"value":"1"})", R"({"value":null})", R"({"value":1e30})"})
    EXPECT_FALSE(HashableTime::UnmarshalJSON(bad)) << bad;
  // A claim's double with a zero fraction reads as the integer.
  auto typed = NewClaimV2FromClaim(ctx, claimOf(R"({"@context":"c","@id":"i","exp":{"value":1600000000.0}})"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Expiration.Seconds, 1600000000);
}

TEST(IdClaims, GenericListChecks) {
  auto ok = claimOf(R"({"idclaims":[{"@id":"a"},{"@id":"b"}]})").GetIDClaims();
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].GetId(), "b");
  // A single object is refused here, unlike for "proof", and gives the same error as a missing
  // member.
  EXPECT_EQ(claimOf(R"({"idclaims":{"@id":"a"}})").GetIDClaims().error().text(), "unable to get idClaimsList");
  EXPECT_EQ(claimOf("{}").GetIDClaims().error().text(), "unable to get idClaimsList");
  // The index in the message counts from zero, and one bad element fails the whole list although
  // the first is fine.
  EXPECT_EQ(claimOf(R"({"idclaims":[{"@id":"a"},"b"]})").GetIDClaims().error().text(),
            "unable to convert idClaim 1 to map");
}

TEST(LevelAndJurisdiction, DefinedValues) {
  // Values match case-sensitively, so "QES" is valid and "qes" is not. The empty level passes
  // ValidOrEmpty.
  EXPECT_TRUE(Level{"QES"}.IsValid() && Level{"standard"}.IsStandard() && Level{""}.ValidOrEmpty());
  EXPECT_FALSE(Level{"qes"}.IsValid());
  EXPECT_FALSE(Level{"x"}.ValidOrEmpty());
  EXPECT_TRUE(Jurisdiction{"ZertES"}.IsZertES() && Jurisdiction{"eIDAS"}.IsValid());
  EXPECT_FALSE(Jurisdiction{"eidas"}.IsValid());
}

}  // namespace
}  // namespace tess::claims::claim
