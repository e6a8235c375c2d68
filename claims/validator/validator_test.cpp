// Signature checks over claims signed with @noble/curves (tests/vectors/claims.json), EIP-55's
// own addresses, and the JSON Schema check with a scripted schema loader.

#include <gtest/gtest.h>

#include "claims/claim/schema.hpp"
#include "claims/claim/vectors_test.hpp"
#include "claims/validator/validator.hpp"

namespace tess::claims::validator {
namespace {

const json::Json& vectors() { return ClaimVectors(); }
// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would carry on.
#define REQUIRE_DEFAULT_BASE()                                                                 \
  if (claim::ClaimSchemaBaseURL() != vectors()["schemaBaseURL"].get<std::string>()) \
  GTEST_SKIP() << "vectors are made for the default TESS_CLAIM_SCHEMA_BASE_URL"

// The parse result is dereferenced unchecked, so the text must be a readable claim.
claim::Claim claimOf(const std::string& text) { return *json::Unmarshal<claim::Claim>(text); }

const Context ctx = Context::Background();

TEST(Address, EIP55ChecksumsOfEIP55) {
  const auto eips = ReadJsonFile(TESS_SOURCE_DIR "/tests/data/ethereum-eips/vectors.json");
  for (const auto& a : eips["eip55"]) {
    const std::string addr = a;
    // The address goes in without its "0x" and must come back with it and with the same letter
    // case.
    EXPECT_EQ(ChecksumAddress(addr.substr(2)), addr);
  }
}

TEST(ValidateSignatures, ClaimsSignedByAnIndependentImplementation) {
  REQUIRE_DEFAULT_BASE();
  const auto& sigs = vectors()["signatures"];
  const std::string fileHash = vectors()["fileHash"];
  // Maps a case name to the error texts accepted for it. An empty list means the claim must pass;
  // with several texts, one match is enough.
  const std::map<std::string, std::vector<std::string>> want = {
      {"signed by its creator", {}},
      {"upper-case file hash in the id", {}},
      {"identity claim of the root CA", {}},
      {"lower-case creator", {"proof's created doesn't match issuer address"}},
      {"recovery id 27", {"invalid signature recovery id"}},
      // A flipped bit in S recovers another key, or none.
      {"flipped bit", {"proof's created doesn't match issuer address", "recovery failed"}},
      {"signature with 0x prefix", {"encoding/hex: invalid byte at position 1"}},
      {"no ECDSA proof", {"proof is nil"}},
      {"other file", {"claim ID doesn't match file hash"}},
      {"too many id claims", {"too many id claims"}},
      {"identity claim of another root", {"invalid signature"}},
      {"identity claim of another creator", {"invalid signature"}},
      {"identity claim whose proof names another signer", {"invalid signature"}},
  };
  auto v = NewDefaultClaimValidator(sigs["root"]);
  // Together with the contains check in the loop, equal sizes keep a case from being added to or
  // dropped from the vectors unnoticed, as long as the names there are distinct.
  ASSERT_EQ(sigs["cases"].size(), want.size());
  for (const auto& c : sigs["cases"]) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(want.contains(name));
    const auto& expected = want.at(name);
    const auto check = v->ValidateSignatures(ctx, fileHash, claimOf(c["claim"]));
    EXPECT_FALSE(check.encrypted);
    if (expected.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() isn't called on
      // a good result.
      EXPECT_TRUE(check.result) << check.result.error().text();
    } else {
      ASSERT_FALSE(check.result);
      EXPECT_NE(std::find(expected.begin(), expected.end(), check.result.error().text()), expected.end())
          << check.result.error().text();
    }
  }
  // Recovery alone gives the EIP-55 creator.
  const auto& first = sigs["cases"][0];
  // The case is picked by position, so its name is checked before the result is relied on.
  ASSERT_EQ(first["name"], "signed by its creator");
  auto signer = verifySignatureAndGetPubkeySignedClaim(ctx, claimOf(first["claim"]));
  ASSERT_TRUE(signer);
  EXPECT_EQ(*signer, sigs["issuer"].get<std::string>());
  auto typed = claim::NewClaimV2FromClaim(ctx, claimOf(first["claim"]));
  // The template takes the typed claim as well; both forms must lead to the same signer, which
  // requires that they hash alike.
  EXPECT_EQ(*verifySignatureAndGetPubkeySignedClaim(ctx, *typed), *signer);

  // The root CA key is compared byte-exactly: its lower-case form does not pass.
  std::string lowerRoot = sigs["root"];
  for (auto& ch : lowerRoot) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto strict = NewDefaultClaimValidator(lowerRoot);
  const auto& withId = sigs["cases"][8];
  ASSERT_EQ(withId["name"], "identity claim of the root CA");
  // This claim passed above with the root in its original case, so the changed root is the only
  // difference. The error text can't show that, as the other identity claim mismatches share it.
  auto r = strict->ValidateSignatures(ctx, fileHash, claimOf(withId["claim"])).result;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid signature");
}

TEST(ValidateSignatures, LogsNoPersonalClaimFields) {
  REQUIRE_DEFAULT_BASE();
  auto v = NewDefaultClaimValidator(vectors()["signatures"]["root"]);
  const auto& withId = vectors()["signatures"]["cases"][8];
  // Both streams are captured, so the test doesn't depend on which of them the logger writes to.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(v->ValidateSignatures(ctx, vectors()["fileHash"], claimOf(withId["claim"])).result);
  const std::string logged = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  // Shows that log output was really captured; with an empty capture the absence checks below
  // would pass without proving anything.
  EXPECT_NE(logged.find("Successfully validated claim"), std::string::npos);
  for (const char* personal : {"Jane Example", "jane@example.org", "Identity Partner"})
    EXPECT_EQ(logged.find(personal), std::string::npos) << personal;
}

TEST(ValidateSignatures, EncryptedClaimsAreCheckedOnTheirIdentifier) {
  REQUIRE_DEFAULT_BASE();
  auto v = NewDefaultClaimValidator(vectors()["signatures"]["root"]);
  const claim::Claim enc = claimOf(vectors()["encrypted"]["claim"]);
  auto ok = v->ValidateSignatures(ctx, vectors()["fileHash"], enc);
  EXPECT_TRUE(ok.encrypted);
  EXPECT_TRUE(ok.result);
  // A mismatch must still be reported as encrypted, since callers read the flag on failures as
  // well.
  auto other = v->ValidateSignatures(ctx, "0x1234", enc);
  EXPECT_TRUE(other.encrypted);
  ASSERT_FALSE(other.result);
  EXPECT_EQ(other.result.error().text(), "claim ID doesn't match file hash");
}

TEST(Validate, InitialChecksAndSchemaFindings) {
  // Both variables are captured by reference in the loader, so they are declared before the
  // validator and outlive it. The counter tells a cached schema from a loaded one.
  int loads = 0;
  bool loaderFails = true;
  const std::string schemaURL = claim::ClaimV2Schema();
  DefaultClaimValidator v({claim::ClaimV1Schema(), schemaURL, claim::EncryptedClaimV1Schema()}, "0x0",
                          [&](const Context&, const std::string& url) -> Result<json::Json> {
                            ++loads;
                            EXPECT_EQ(url, schemaURL);
                            if (loaderFails) return fail("schema unreachable");
                            return json::Json::parse(R"({"type":"object","required":["@id"],
                              "properties":{"@id":{"type":"string","pattern":"^cert:hash:"}}})");
                          });
  struct Case {
    std::string claim, error;
  };
  // These claims fail at successive initial checks: no @context, one that isn't a string, a scheme
  // other than http(s), a foreign host, and a schema of the platform that isn't in the accepted
  // list.
  for (const Case& c : {
           Case{R"({"@id":"x"})", "schema not found. please provide a @context"},
           Case{R"({"@context":5})", "given schema is not a valid one, an http(s) url is expected"},
           Case{R"({"@context":"ftp://schemas.example/claim/v2"})", "given schema is not a valid one, an http(s) url is expected"},
           Case{R"({"@context":"https://other.example/claim/v2"})", "schema not accepted. provide a url we accept"},
           Case{R"({"@context":")" + claim::IdClaimV1Schema() + R"("})", "schema not accepted. provide a url we accept"},
       }) {
    auto r = v.Validate(ctx, claimOf(c.claim));
    ASSERT_FALSE(r) << c.claim;
    EXPECT_EQ(r.error().text(), c.error) << c.claim;
  }
  // No refused claim may have caused a load.
  EXPECT_EQ(loads, 0);

  const std::string good = R"({"@context":")" + schemaURL + R"(","@id":"cert:hash:0x01"})";
  auto failed = v.Validate(ctx, claimOf(good));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "schema unreachable");
  loaderFails = false;  // a failed load is not cached
  EXPECT_TRUE(v.Validate(ctx, claimOf(good)));
  EXPECT_TRUE(v.Validate(ctx, claimOf(good)));
  // Three calls made two loads: the failed one and the first good one. The third call was served
  // from the cache.
  EXPECT_EQ(loads, 2);

  // "other" breaks the "^cert:hash:" pattern, so the error is a list of findings and not one of
  // the fixed texts above.
  auto findings = v.Validate(ctx, claimOf(R"({"@context":")" + schemaURL + R"(","@id":"other"})"));
  ASSERT_FALSE(findings);
  EXPECT_TRUE(findings.error().text().starts_with("- ")) << findings.error().text();
}

// A schema the validator cannot read, and a claim it cannot check against its schema, are errors
// of the validation.
TEST(Validate, SchemasThatCannotBeUsedAreErrors) {
  const std::string schemaURL = claim::ClaimV2Schema();
  // A bare member without braces, so that cases can put further members after it.
  const std::string context = R"("@context":")" + schemaURL + R"(")";
  struct Case {
    const char* name;
    // The error is compared as a prefix, which leaves room for the wording that valijson adds.
    std::string schema, claim, error;
  } cases[] = {
      {"an unknown type", R"({"type":"objdct"})", "{" + context + "}", "parsing JSON schema: "},
      {"a reference to nothing", R"({"$ref":"#/nope"})", "{" + context + "}", "parsing JSON schema: "},
      {"a type that is no text", R"({"type":5})", "{" + context + "}", "parsing JSON schema: "},
      {"a date format over a list", R"({"properties":{"@id":{"format":"date"}}})",
       "{" + context + R"(,"@id":[1,2]})", "validating claim: JSON value cannot be cast to a string."},
      // References that come back to where they started without a step into the value.
      {"a reference to itself", R"({"$ref":"#"})", "{" + context + "}", "parsing JSON schema: schema reference loop at \"#\""},
      {"a reference to itself inside allOf", R"({"type":"object","allOf":[{"not":{"$ref":"#"}}]})", "{" + context + "}",
       "parsing JSON schema: schema reference loop"},
      {"two definitions that name each other",
       R"({"definitions":{"a b":{"$ref":"#/definitions/c~1d"},"c/d":{"anyOf":[{"$ref":"#/definitions/a%20b"}]}},"$ref":"#/definitions/a%20b"})",
       "{" + context + "}", "parsing JSON schema: schema reference loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new validator for each case, because they share one schema URL: with a common cache, the
    // first schema that parses would also serve the cases after it.
    DefaultClaimValidator v({schemaURL}, "0x0",
                            [&](const Context&, const std::string&) { return json::ParseText(c.schema); });
    auto r = v.Validate(ctx, claimOf(c.claim));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
  }
  // A reference back to the top through members ends with the claim's own depth.
  DefaultClaimValidator nested({schemaURL}, "0x0", [](const Context&, const std::string&) {
    return json::ParseText(R"({"type":"object","properties":{"a":{"$ref":"#"}},"additionalProperties":{"$ref":"#/definitions/any"},
                              "definitions":{"any":{"anyOf":[{"type":"string"},{"$ref":"#"}]}}})");
  });
  // Each "a" goes one level deeper until {} ends the chain. "@context" falls under
  // additionalProperties and is accepted by the string branch of "any".
  EXPECT_TRUE(nested.Validate(ctx, claimOf("{" + context + R"(,"a":{"a":{"a":{}}}})")));
  // The inner "a" is 5 where an object is required. The finding shows that the reference is really
  // followed on the second level.
  auto findings = nested.Validate(ctx, claimOf("{" + context + R"(,"a":{"a":5}})"));
  ASSERT_FALSE(findings);
  EXPECT_TRUE(findings.error().text().starts_with("- ")) << findings.error().text();
}

}  // namespace
}  // namespace tess::claims::validator
