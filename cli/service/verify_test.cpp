// Document verification: what the service asks the verifier chain for (the document's own hash
// and claim key), how the chain's answer becomes the printed record (status, dates, issuer
// fields, left-out keys, skipped events), the issuer image from the platform's record, and the
// errors.
#include <mutex>

#include <gtest/gtest.h>

#include "claims/claim/schema.hpp"
#include "cli/service/fixture_test.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"
#include "platform/errors/errors.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::cli::service::testing {
namespace {

using claims::Event;
using claims::VerificationResponse;
using claims::timestamp::Timestamp;

// Parsed at the first call and kept until the program ends, which lets chainVector hand out
// references into it.
const Json& claimVectors() {
  static const Json v = Json::parse(readFile(fs::path(TESS_SOURCE_DIR) / "tests/vectors/claims.json"));
  return v;
}
// An unknown name throws, so a misspelt vector stops the test instead of yielding a null value to
// compare with.
const Json& chainVector(const std::string& name) {
  for (const auto& c : claimVectors()["chain"])
    if (c["name"] == name) return c;
  throw std::runtime_error("no chain vector " + name);
}
// The vector stores the claim as JSON text inside a string, hence the second parse. The result is
// dereferenced unchecked, so the named vector must hold a valid claim.
claims::claim::Claim claimOf(const std::string& name) {
  return *claims::claim::Claim::FromJson(Json::parse(chainVector(name)["claim"].get<std::string>()));
}

// A one-page PDF whose Info dictionary carries a claim key, with a correct cross-reference table.
std::string pdfWithClaimKey(const std::string& key) {
  // An object's number is its index plus one, so the Info dictionary is object 4, as the trailer
  // says. The key goes into a PDF literal string unescaped and must therefore hold no backslash or
  // unbalanced parenthesis.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      "<< /TessellariumEncryptionPrivateKey (" + key + ") >>"};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended. The header line is 9 bytes long, so
    // object 1 is listed as 0000000009.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  std::size_t xref = out.size();
  // Four objects give a size of 5, because entry 0, the head of the free list, counts too. Each
  // entry must be exactly 20 bytes, which is why there is a space before the newline.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

// Hashes the complete file, as Verify does with HashSourceWholeDocument, so the expected hash does
// not come from the service under test.
std::string keccakOf(const std::string& bytes) {
  return tess::pdf::crypt::Keccak256::SumHex0x(bytes);
}

// A verifier that answers as told and records what it was asked.
class ScriptedVerifier final : public claims::Verifier {
 public:
  // Until a test sets an answer, the verifier reports ErrInvalid, which Verify turns into
  // ErrNoRegistration.
  Result<VerificationResponse> answer = fail(claims::ErrInvalid);
  // Mutable because the interface's methods are const. They keep the last call's arguments, for
  // the test to read after verify returns.
  mutable std::string fileHash, key;
  Result<VerificationResponse> DecryptAndVerify(const Context&, const std::string& h, std::string_view k) const override {
    fileHash = h;
    // The view points into the key that Verify wipes when it returns, so the text has to be copied
    // now.
    key = std::string(k);
    return answer;
  }
  Result<VerificationResponse> Verify(const Context& ctx, const std::string& h) const override {
    return DecryptAndVerify(ctx, h, {});
  }
};

// An empty date leaves the timestamp at the zero time. A contract address is set for "ethereum"
// alone. A date that does not parse is not caught here, so callers must pass valid ones.
Timestamp ts(std::string storage, const std::string& date, std::string tx = "") {
  Timestamp t;
  t.Storage.Name = std::move(storage);
  t.Storage.TxHash = std::move(tx);
  t.Storage.ContractAddress = t.Storage.Name == "ethereum" ? "0xc0ffee" : "";
  if (!date.empty()) t.Date = *tess::Time::Parse(date);
  return t;
}
// The claim stays empty, so unless a test adds one, Verify does not try to hash it and the event
// has no "ref".
Event event(std::string scope, bool onChain) {
  Event e;
  e.Scope = std::move(scope);
  e.OnBlockchain = onChain;
  return e;
}

class VerifyTest : public ServiceTest {
 protected:
  // The base set-up comes first, since the lines after it use the inherited platform_ and svc_.
  void SetUp() override {
    ServiceTest::SetUp();
    verification_.Install(platform_);
    // The service and the test share this object, so a test can set the answer after the set-up
    // and read the recorded arguments later.
    svc_.verifier = scripted_;
  }
  Result<FileVerificationRepresentation> verify(const std::string& bytes) {
    FileReference f;
    f.Document = docOf(bytes);
    return svc_.Verify(ctx_, f);
  }
  fakeplatform::VerificationRoutes verification_;
  std::shared_ptr<ScriptedVerifier> scripted_ = std::make_shared<ScriptedVerifier>();
};

// Calls extractStatus directly, with no document or verifier. In the first two cases the
// revocation overrules the response's own flag: an anchored response still ends as "revoking", an
// unanchored one as "revoked".
TEST(ExtractStatus, FromAnchoringAndTheFirstRevocation) {
  struct Case {
    const char* name;
    bool responseOnChain;
    std::vector<Event> events;
    std::string status;
  } cases[] = {
      {"anchored registration, revocation not anchored", true,
       {event("register", true), event("revoke", false)}, "revoking"},
      {"registration not anchored, revocation anchored", false,
       {event("register", false), event("revoke", true)}, "revoked"},
      {"nothing anchored", false, {event("register", false)}, "registering"},
      {"a later anchored event", false, {event("register", false), event("sign", true)}, "registered"},
      {"events after the first revocation are not looked at", false,
       {event("revoke", false), event("revoke", true), event("sign", true)}, "revoking"},
      {"no events", true, {}, "registered"},
  };
  for (const auto& c : cases) {
    VerificationResponse r;
    r.OnBlockchain = c.responseOnChain;
    r.Events = c.events;
    EXPECT_EQ(extractStatus(r), c.status) << c.name;
  }
}

TEST_F(VerifyTest, RecordFromTheChainsAnswer) {
  if (claims::claim::ClaimSchemaBaseURL() != claimVectors()["schemaBaseURL"].get<std::string>())
    GTEST_SKIP() << "vectors are made for the default claim schema base URL";
  // The digits and the "0x" need no escaping in the PDF string, so the verifier must receive
  // exactly this text.
  const std::string key = "0x5c5f6265686b6e7174777a7d808386898c8f9295989b9ea1a4a7aaadb0b3b6b9";
  const std::string doc = pdfWithClaimKey(key);
  const std::string hash = keccakOf(doc);

  VerificationResponse r;
  r.Verified = true;
  r.Authentic = false;
  // The printed "on_blockchain" stays false although the first event is anchored, because that
  // field is copied from the response. The status goes its own way: "registering", then
  // "registered" by the first event, then "revoking" by the last.
  r.OnBlockchain = false;
  r.Encrypted = true;
  r.FileHash = hash;
  // Registered: anchored and in the database, no issuer.
  Event reg = event("register", true);
  reg.Claim = claimOf("register");
  // The "db" timestamp is second on purpose: the event's date must come from it and not from the
  // first one, and it must keep its fraction and its +01:00 offset in print.
  reg.Timestamps = {ts("ethereum", "2024-01-01T10:05:00Z", "0xt1"), ts("db", "2024-01-01T10:00:00.25+01:00")};
  reg.Signature.Level.Value = "AES";
  reg.Note = "registered";
  // Unhashable claim (unknown schema): left out of the events.
  Event bad = event("sign", false);
  // One member is enough to make Verify try the hash, which then fails on the schema; an empty
  // claim would have kept the event.
  bad.Claim = *claims::claim::Claim::FromJson(Json{{"@context", "https://elsewhere.example/claim/v9"}});
  bad.Timestamps = {ts("db", "2024-01-01T11:00:00Z")};
  // No claim, a "db" timestamp at the zero time: the first timestamp's date.
  Event signed_ = event("sign", false);
  signed_.Timestamps = {ts("other", "2024-01-02T00:00:00Z"), ts("db", "")};
  // VerifiedBy is empty, so the printed issuer has no "verified_by".
  signed_.Issuer = claims::identity::Identity{.ID = "0xAbC", .Image = "", .Title = "Dr.", .Name = "Jane",
                                         .NameVerified = false, .Email = "jane@example.org",
                                         .EmailVerified = false, .Verified = true, .VerifiedBy = ""};
  signed_.Signature = {.Jurisdiction = {"eIDAS"}, .Level = {"QES"}, .Pkcs7Data = "pkcs7"};
  // Anchored at the zero time only: no "date", but the entry's date is written.
  Event zero = event("revoke", false);
  // Both ways to a date fail here: there is no "db" timestamp, and the first timestamp's date is
  // zero.
  zero.Timestamps = {ts("ethereum", "", "0xt2")};
  r.Events = {reg, bad, signed_, zero};
  r.Claims = {claimOf("register")};
  scripted_->answer = r;
  // Stored under the document's hash, so the image arrives only if the service asks the platform
  // for that hash. The first event has no issuer, which is what makes it ask.
  verification_.records[hash] = {{"issuer_img", "platform.png"}, {"file", {{"hash", hash}}}};

  auto rec = verify(doc);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(scripted_->fileHash, hash);
  EXPECT_EQ(scripted_->key, key);

  // Four events went in and three are expected. "authentic" is missing because a false value is
  // left out there, while "issuer_verified" is written even when false. The issuer of "Jane" stays
  // inside her event, since the top-level fields look at the first event alone.
  Json want = Json::parse(R"({
    "issuer_img": "platform.png",
    "issuer_verified": false,
    "issuer_title": "",
    "verified": true,
    "on_blockchain": false,
    "file": {"hash": "HASH", "status": "revoking"},
    "encrypted": true,
    "events": [
      {"ref": "REF", "encrypted": false, "scope": "register", "note": "registered", "signature": {"level": "AES"},
       "date": "2024-01-01T10:00:00.25+01:00",
       "on_blockchain": {"type": "ethereum", "contract_address": "0xc0ffee", "tx_hash": "0xt1", "date": "2024-01-01T10:05:00Z"}},
      {"encrypted": false,
       "issuer": {"id": "0xAbC", "title": "Dr.", "name": "Jane", "email": "jane@example.org", "verified": true},
       "scope": "sign", "signature": {"jurisdiction": "eIDAS", "level": "QES", "pkcs7_data": "pkcs7"},
       "date": "2024-01-02T00:00:00Z"},
      {"encrypted": false, "scope": "revoke", "signature": {},
       "on_blockchain": {"type": "ethereum", "contract_address": "0xc0ffee", "tx_hash": "0xt2", "date": "0001-01-01T00:00:00Z"}}
    ]})");
  // These two values are not written out in the text above: one is computed from the PDF built in
  // this test, the other is read from the vectors.
  want["file"]["hash"] = hash;
  want["events"][0]["ref"] = chainVector("register")["hash"];
  Json got = json::ToJson(*rec);
  ASSERT_TRUE(got.contains("claims"));
  // The claims are taken out so that the rest can be compared as a whole; they are checked by
  // themselves below.
  Json printedClaims = got["claims"];
  got.erase("claims");
  EXPECT_EQ(got, want) << got.dump(2);
  // The claims as received; integral numbers without fraction, as the platform wrote them.
  ASSERT_EQ(printedClaims.size(), 1u);
  EXPECT_EQ(*claims::claim::Claim::FromJson(printedClaims[0]), claimOf("register"));
  // Compares the text because the JSON library treats 1700000000 and 1700000000.0 as equal, so
  // comparing values would not notice a fraction.
  EXPECT_EQ(printedClaims[0]["exp"].dump(), R"({"value":1700000000})");
  // Adding the key again puts it at the end, which is also its place as the last declared field.
  got["claims"] = printedClaims;
  // Key order as declared (the printed form).
  std::vector<std::string> keys;
  for (auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"issuer_img", "issuer_verified", "issuer_title", "verified", "on_blockchain",
                                            "file", "encrypted", "events", "claims"}));
}

TEST_F(VerifyTest, IssuerFieldsFromTheFirstEvent) {
  VerificationResponse r;
  r.Verified = r.Authentic = r.OnBlockchain = true;
  Event e = event("register", true);
  // With VerifiedBy set, issuerOf keeps the image and recreateDeprecatedFields copies it to the
  // top level, then returns before it reaches the platform.
  e.Issuer = claims::identity::Identity{.ID = "0x1", .Image = "partner.png", .Title = "Notary", .Name = "Jane",
                                        .NameVerified = false, .Email = "", .EmailVerified = false,
                                        .Verified = true, .VerifiedBy = "Partner"};
  r.Events = {e};
  scripted_->answer = r;
  // Forgets requests made before this point, so the check for none below covers this verification
  // alone.
  platform_.ClearRequests();
  auto rec = verify(pdf("gs"));
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->IssuerAddress, "0x1");
  EXPECT_EQ(rec->IssuerName, "Jane");
  EXPECT_EQ(rec->IssuerTitle, "Notary");
  EXPECT_TRUE(rec->IssuerVerified);
  EXPECT_EQ(rec->IssuerVerifiedBy, "Partner");
  EXPECT_EQ(rec->IssuerImg, "partner.png");
  EXPECT_TRUE(platform_.Requests().empty()) << "the image came with the event";
  Json j = json::ToJson(*rec);
  EXPECT_EQ(j["authentic"], true);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(j["events"][0]["issuer"]["verified_by"], (Json{{"name", "Partner"}, {"image", "partner.png"}}));
  // Verify sets neither Revoked nor Contract, so both keys are left out.
  EXPECT_FALSE(j.contains("revoked"));
  EXPECT_FALSE(j.contains("contract"));
}

// With no events, recreateDeprecatedFields returns at once, before it considers the image.
TEST_F(VerifyTest, NoEventsNoIssuerFieldsAndNoImageRequest) {
  VerificationResponse r;
  r.Verified = true;
  scripted_->answer = r;
  platform_.ClearRequests();
  auto rec = verify(pdf("gs"));
  ASSERT_TRUE(rec) << rec.error().text();
  Json j = json::ToJson(*rec);
  for (const char* k : {"events", "claims", "issuer_name", "issuer_img", "issuer_address", "authentic"})
    EXPECT_FALSE(j.contains(k)) << k;
  // The response is not anchored and no event changes that, so the starting value stands.
  EXPECT_EQ(j["file"]["status"], "registering");
  EXPECT_TRUE(platform_.Requests().empty());
  EXPECT_EQ(scripted_->key, "") << "a document without claim key verifies with an empty key";
}

TEST_F(VerifyTest, AnUnavailableIssuerImageLeavesItEmpty) {
  VerificationResponse r;
  // The event is needed to get as far as the image request, and having no issuer it brings no
  // image of its own.
  r.Events = {event("register", false)};
  scripted_->answer = r;
  fakeplatform::Answer broken;
  broken.status = 500;
  broken.body = "{}";
  platform_.On("GET", "/file/.*/verify", broken);
  auto rec = verify(pdf("gs"));
  // The failed image request must not fail the verification.
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->IssuerImg, "");
}

TEST_F(VerifyTest, Errors) {
  // No registration at all: the plain error callers test by identity.
  scripted_->answer = fail(claims::ErrInvalid);
  // The document itself is readable, so the error comes from the verifier's answer.
  auto none = verify(pdf("gs"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoRegistration));
  EXPECT_EQ(none.error().text(), "no registration found with given hash");

  // Any other failure unchanged.
  const Err other = Err::marker("platform unreachable");
  scripted_->answer = fail(other);
  auto down = verify(pdf("gs"));
  ASSERT_FALSE(down);
  EXPECT_TRUE(Is(down.error(), other));
  EXPECT_FALSE(Is(down.error(), ErrNoRegistration));

  // No document.
  auto missing = svc_.Verify(ctx_, FileReference{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(tess::platform::errors::GetErrorCode(missing.error()), "unable_to_process_input_file");
  EXPECT_EQ(tess::platform::errors::GetError(missing.error())->Message, "Missing file content");

  // Not a PDF: the processor's error.
  auto notPdf = verify("not a pdf");
  // Reading the metadata fails before the verifier is called, so the answer set above plays no
  // part.
  ASSERT_FALSE(notPdf);
  EXPECT_FALSE(Is(notPdf.error(), ErrNoRegistration));
}

}  // namespace
}  // namespace tess::cli::service::testing
