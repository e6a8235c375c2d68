// The claim verifier and the verifier chain, assembled as the document service assembles them
// (verification-API fetcher, cached HTTP claim download, legacy verifier) against the fake
// platform, over claims signed with @noble/curves (tests/vectors/claims.json).

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "claims/chain.hpp"
#include "claims/claim/schema.hpp"
#include "claims/claim_verifier.hpp"
#include "claims/fetcher/cache/in_memory.hpp"
#include "claims/fetcher/http.hpp"
#include "claims/timestamp/api/api.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::claims {
namespace {

using fakeplatform::Json;

// A file that cannot be opened leaves the text empty, and the parse then throws, so a wrong source
// path fails the test instead of giving it an empty object.
Json readJson(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}
// The vectors are parsed on first use and live until the process ends, which is what lets
// chainCase hand out references into them.
const Json& vectors() {
  static const Json v = readJson(TESS_SOURCE_DIR "/tests/vectors/claims.json");
  return v;
}
// Searches the "chain" cases in order and returns a reference into vectors(). An unknown name
// throws with that name in the message, so a misspelt case cannot pass as a null value further on.
const Json& chainCase(const std::string& name) {
  for (const auto& c : vectors()["chain"])
    if (c["name"] == name) return c;
  throw std::runtime_error("no chain vector " + name);
}
std::string hashOf(const std::string& name) { return chainCase(name)["hash"]; }
// The vector stores the claim as JSON text inside a string, so it needs a second parse before it
// can stand as an object in a record or a download answer.
Json claimOf(const std::string& name) { return Json::parse(chainCase(name)["claim"].get<std::string>()); }
std::string fileHash() { return vectors()["fileHash"]; }
std::string issuer() { return vectors()["signatures"]["issuer"]; }
std::string rootCA() { return vectors()["signatures"]["root"]; }

// GTEST_SKIP returns from the function it is expanded in, so this belongs directly in a test body
// and before the first use of a vector; inside a helper it would end just the helper.
#define REQUIRE_DEFAULT_BASE()                                                   \
  if (claim::ClaimSchemaBaseURL() != vectors()["schemaBaseURL"].get<std::string>()) \
  GTEST_SKIP() << "vectors are made for the default TESS_CLAIM_SCHEMA_BASE_URL"

// One entry of a record's "events". The ref is the hash of the claim the event belongs to, which
// is how the verifier pairs it with a claim from the record or from the download route.
Json event(const std::string& ref, const std::string& scope, const std::string& date, bool withIssuer = true) {
  Json e = {{"ref", ref}, {"scope", scope}, {"date", date}, {"encrypted", false}};
  if (withIssuer)
    e["issuer"] = {{"id", issuer()}, {"title", "Notary"}, {"name", "Issuer AG"}, {"verified", true},
                   {"verified_by", {{"name", "Platform"}, {"image", "img.png"}}}};
  return e;
}

// The verified, authentic and issuer_verified flags start out true. A test that then reads false
// from the result knows that the record's own flags were not simply passed on.
Json record(Json events, Json claims, Json extra = Json::object()) {
  Json r = {{"verified", true}, {"authentic", true}, {"on_blockchain", false}, {"issuer_verified", true},
            {"issuer_title", ""}, {"encrypted", false}, {"file", {{"hash", fileHash()}, {"tx_hash", ""}}},
            {"events", std::move(events)}, {"claims", std::move(claims)}};
  // The merge replaces top-level keys whole. An override of "file" therefore has to repeat both
  // "hash" and "tx_hash"; giving one of them would drop the other.
  r.update(extra);
  return r;
}

// The chain of the document service over the fake platform.
struct Assembly {
  std::shared_ptr<timestamp::api::Fetcher> api;
  std::shared_ptr<ClaimVerifier> claimVerifier;
  std::shared_ptr<ChainVerifier> chain;
};
// One API fetcher object serves as timestamp source, as claim source and as the legacy verifier's
// source. Sharing it is what lets the legacy verifier answer from a record the claim verifier has
// already requested; two separate fetchers would break the request counts the tests check.
Assembly assemble(const std::string& baseURL,
                  std::vector<std::shared_ptr<const timestamp::Fetcher>> extraTimestampFetchers = {},
                  std::chrono::nanoseconds timeout = kTimestampFetchTimeout) {
  Assembly a;
  a.api = *timestamp::api::NewFetcher(baseURL, "Bearer t0ken");
  auto http = *fetcher::NewFetcher(fetcher::NewClaimDownloadClient(), baseURL + "/claim");
  auto cached = *fetcher::cache::NewInMemoryCacheFetcher(http, fetcher::cache::kDefaultClaimCacheSize);
  std::vector<std::shared_ptr<const timestamp::Fetcher>> ts = {a.api};
  for (auto& f : extraTimestampFetchers) ts.push_back(f);
  // Claims have two sources: the API fetcher, with those that came inside the record, and the HTTP
  // download behind its in-memory cache.
  a.claimVerifier = newClaimVerifierWithTimeout(ts, {a.api, cached}, a.api, rootCA(), timeout);
  // The order matters: the claim verifier is asked first, and the legacy verifier is there for
  // files for which no claim was found.
  a.chain = NewChainVerifier({a.claimVerifier, timestamp::api::NewLegacyApiVerifier(a.api)});
  return a;
}

class ChainTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
  // platform that did not start.
  void SetUp() override {
    platform.InstallDefaults();
    routes.Install(platform);
    ASSERT_TRUE(platform.Start());
  }
  // Counts the record requests of both verifiers together, since they use the same route. The
  // count runs on across verifications until ClearRequests.
  std::size_t recordRequests() { return platform.Count("GET", "/file/" + fileHash() + "/verify"); }
  fakeplatform::FakePlatform platform;
  fakeplatform::VerificationRoutes routes;
  // The background context has no deadline, so a time-out seen in a test comes from the verifier's
  // own limit or from a context derived in that test.
  const Context ctx = Context::Background();
};

TEST_F(ChainTest, SignedClaimChainWithRetractionAndRevocation) {
  REQUIRE_DEFAULT_BASE();
  // The registration is dated 10:00 in the database and 10:05 on the blockchain. The later
  // anchoring date is what shows below that timestamps are listed by storage priority and not by
  // date.
  Json reg = event(hashOf("register"), "register", "2024-01-01T10:00:00Z");
  reg["on_blockchain"] = {{"type", "ethereum"}, {"contract_address", "0xc0"}, {"tx_hash", "0xt1"},
                          {"date", "2024-01-01T10:05:00Z"}};
  // "sign" is not in the record's claims: it comes through the claim download.
  routes.claims[hashOf("sign")] = claimOf("sign");
  // The record's claims are listed in the reverse of their events' order, so the chronological
  // result cannot come from the order in which the claims arrive.
  routes.records[fileHash()] = record(
      Json::array({reg, event(hashOf("retract"), "retract", "2024-01-01T11:00:00Z"),
                   event(hashOf("sign"), "sign", "2024-01-01T12:00:00Z"),
                   event(hashOf("revoke"), "revoke", "2024-01-01T13:00:00Z"),
                   event(hashOf("after revoke"), "sign", "2024-01-01T14:00:00Z")}),
      Json::array({claimOf("after revoke"), claimOf("revoke"), claimOf("retract"), claimOf("register")}));

  auto a = assemble(platform.URL());
  auto r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->Valid);
  EXPECT_TRUE(r->Registered);
  EXPECT_TRUE(r->Authentic);
  EXPECT_TRUE(r->Revoked);
  EXPECT_TRUE(r->Retracted);
  EXPECT_FALSE(r->Partial);
  EXPECT_FALSE(r->OnBlockchain);  // only the registration is anchored
  EXPECT_TRUE(r->Verified);
  // Of the five events, the signature dated 14:00 follows the revocation of 13:00 and is left out
  // of Events. AllEvents and Claims still hold it, so their sizes stay at five.
  ASSERT_EQ(r->Events.size(), 4u);
  EXPECT_EQ(r->AllEvents.size(), 5u);
  EXPECT_EQ(r->Claims.size(), 5u);
  const std::vector<std::string> scopes = {"register", "retract", "sign", "revoke"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r->Events[i].Scope, scopes[i]);

  const Event& first = r->Events[0];
  // The single "register" event yields two timestamps, one for its on_blockchain entry and one for
  // the record itself. The ethereum one comes first although its date is five minutes later.
  ASSERT_EQ(first.Timestamps.size(), 2u);
  EXPECT_EQ(first.Timestamps[0].Storage.Name, "ethereum");
  EXPECT_EQ(first.Timestamps[1].Storage.Name, "db");
  EXPECT_TRUE(first.OnBlockchain);
  EXPECT_FALSE(r->Events[1].OnBlockchain);
  // The identity claim names the issuer; the record's issuer fills what it left empty.
  ASSERT_TRUE(first.Issuer);
  EXPECT_EQ(first.Issuer->ID, issuer());
  // The name and the verifier differ from those event() writes, so they must come from the
  // identity claim; the title and the image below are event()'s own values.
  EXPECT_EQ(first.Issuer->Name, "Jane Example");
  EXPECT_EQ(first.Issuer->VerifiedBy, "Identity Partner");
  EXPECT_EQ(first.Issuer->Title, "Notary");
  EXPECT_EQ(first.Issuer->Image, "img.png");
  EXPECT_EQ(first.Note, "registered");
  EXPECT_EQ(first.Signature.Level.Value, "AES");
  EXPECT_EQ(r->Events[2].Signature.Pkcs7Data, "pkcs7-data");
  EXPECT_EQ(r->Events[2].Signature.Jurisdiction.Value, "eIDAS");

  // One record request per verification; the claim missing from the record was downloaded once.
  EXPECT_EQ(recordRequests(), 1u);
  EXPECT_EQ(platform.Count("GET", "/claim/" + hashOf("sign")), 1u);
  // A second run asks for the record again, since its events and flags can change, but takes the
  // claim from the cache: the record count goes from 1 to 2 while the claim count stays at 1.
  auto again = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(again);
  EXPECT_EQ(recordRequests(), 2u);
  EXPECT_EQ(platform.Count("GET", "/claim/" + hashOf("sign")), 1u);
  // The record request carries the configured authorization and a trace of its own.
  auto reqs = platform.Requests("GET", "/file/" + fileHash() + "/verify");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer t0ken");
  EXPECT_FALSE(reqs[0].Header("traceparent").empty());
}

TEST_F(ChainTest, EveryClaimFailingItsChecksIsRegisteredButNotAuthentic) {
  REQUIRE_DEFAULT_BASE();
  // The record vouches for the file and carries a legacy event, but its only claim is signed by
  // another key than its creator's: neither "no registration" nor the record's flags.
  Json legacy = {{"scope", "register"}, {"date", "2024-01-01T09:00:00Z"},
                 {"issuer", {{"id", issuer()}, {"verified", true}}}};
  routes.records[fileHash()] =
      record(Json::array({event(hashOf("forged"), "register", "2024-01-01T10:00:00Z"), legacy}),
             Json::array({claimOf("forged")}));
  auto a = assemble(platform.URL());
  auto r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r) << r.error().text();
  // With record()'s flags all in favour of the file and a legacy event at hand, the legacy
  // verifier would have answered Verified. The false values show that the chain stopped at the
  // claim verifier's answer.
  EXPECT_TRUE(r->Registered);
  EXPECT_FALSE(r->Authentic);
  EXPECT_FALSE(r->Verified);
  EXPECT_FALSE(r->IssuerVerified);
  EXPECT_TRUE(r->Events.empty());
  // A claim that fails its checks loses its event but stays in Claims, so a caller can still see
  // which claim was refused.
  ASSERT_EQ(r->Claims.size(), 1u);
  EXPECT_EQ(*r->Claims[0].Hash(ctx), hashOf("forged"));

  // One forged claim beside a good one: the good one's event, not authentic.
  routes.Set([&](auto& rt) {
    rt.records[fileHash()] = record(Json::array({event(hashOf("forged"), "register", "2024-01-01T10:00:00Z"),
                                                 event(hashOf("retract"), "retract", "2024-01-01T11:00:00Z")}),
                                    Json::array({claimOf("forged"), claimOf("retract")}));
  });
  r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r);
  // One failing claim is enough to withdraw Authentic from the whole document, even though the
  // other claim passes and keeps its event.
  EXPECT_FALSE(r->Authentic);
  ASSERT_EQ(r->Events.size(), 1u);
  EXPECT_EQ(r->Events[0].Scope, "retract");
  EXPECT_EQ(r->Claims.size(), 2u);
}

TEST_F(ChainTest, AnUnavailableRecordIsAnErrorNotAMissingRegistration) {
  // The claim verifier's request fails and the legacy verifier's finds nothing: the chain's
  // answer is the failure, for either operation.
  auto a = assemble(platform.URL());
  // The first pass runs DecryptAndVerify and the second Verify. The 500 answer is set up anew in
  // each pass because Once serves it for a single request, which the claim verifier's fetch uses
  // up.
  for (int op = 0; op < 2; ++op) {
    platform.Once("GET", "/file/.*/verify", fakeplatform::Answer::JSON(Json{{"message", "down"}}, 500));
    auto r = op == 0 ? a.chain->DecryptAndVerify(ctx, fileHash(), "") : a.chain->Verify(ctx, fileHash());
    ASSERT_FALSE(r);
    // ErrInvalid is the chain's answer for an unregistered file, so a caller who got it here would
    // take an outage for a missing registration. The status in the text shows that the first
    // verifier's failure is the one reported.
    EXPECT_FALSE(Is(r.error(), ErrInvalid)) << r.error().text();
    EXPECT_NE(r.error().text().find("status: 500"), std::string::npos) << r.error().text();
  }
  // Every request failing: the same.
  platform.On("GET", "/file/.*/verify", fakeplatform::Answer::JSON(Json{{"message", "down"}}, 500));
  auto r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), ErrInvalid)) << r.error().text();
}

TEST_F(ChainTest, LegacyVerifierAnswersOnlyWhenNoClaimWasFound) {
  REQUIRE_DEFAULT_BASE();
  // Unknown file: ErrInvalid from the chain (the record asked for once by the claim verifier; the
  // legacy verifier asks again since nothing was cached).
  auto a = assemble(platform.URL());
  // The platform holds no record for this hash, so neither verifier finds anything.
  auto none = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrInvalid));

  // Events without claim reference: the record's booleans, events with issuers only.
  Json withIssuer = {{"scope", "register"}, {"date", "2024-01-01T09:00:00Z"}, {"encrypted", true},
                     {"issuer", {{"id", issuer()}, {"name", "Issuer AG"}, {"verified", true}}},
                     {"signature", {{"level", "QES"}, {"jurisdiction", "ZertES"}}},
                     {"on_blockchain", {{"type", "ethereum"}, {"tx_hash", "0xevent"}}}};
  // This event has neither a claim reference nor an issuer; the missing issuer is what makes the
  // legacy verifier drop it.
  Json withoutIssuer = {{"scope", "sign"}, {"date", "2024-01-01T09:30:00Z"}};
  routes.Set([&](auto& rt) {
    rt.records[fileHash()] = record(Json::array({withIssuer, withoutIssuer}), Json::array(),
                                    {{"revoked", true}, {"file", {{"hash", fileHash()}, {"tx_hash", ""}}}});
  });
  // The unknown-file run above has already made requests, so the log is emptied to make the count
  // below cover a single verification.
  platform.ClearRequests();
  auto r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(recordRequests(), 1u);  // the legacy verifier answers from the cached record
  EXPECT_TRUE(r->Verified);
  EXPECT_TRUE(r->Authentic);
  EXPECT_TRUE(r->IssuerVerified);
  EXPECT_TRUE(r->Revoked);
  EXPECT_TRUE(r->Registered);
  // Two events went in and one comes out. The event without an issuer is missing from AllEvents
  // too, unlike the claim verifier's result, where AllEvents keeps what Events leaves out.
  ASSERT_EQ(r->Events.size(), 1u);
  EXPECT_EQ(r->AllEvents.size(), 1u);
  EXPECT_FALSE(r->Events[0].OnBlockchain);  // from the file's tx_hash, not the event's entry
  EXPECT_TRUE(r->Events[0].Encrypted);
  EXPECT_EQ(r->Events[0].Signature.Level.Value, "QES");
  EXPECT_EQ(r->Events[0].Issuer->Name, "Issuer AG");

  // A record whose events all carry claim references, none valid: not the record's flags.
  routes.Set([&](auto& rt) {
    rt.records[fileHash()] =
        record(Json::array({event(hashOf("forged"), "register", "2024-01-01T10:00:00Z")}), Json::array({claimOf("forged")}));
  });
  r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Verified);
  EXPECT_FALSE(r->Authentic);
}

TEST_F(ChainTest, EncryptedClaimWithAndWithoutTheKey) {
  REQUIRE_DEFAULT_BASE();
  const Json& enc = vectors()["encrypted"];
  // The event's scope is left empty in the record, so the "register" expected after decryption can
  // come from nowhere but the opened claim.
  routes.records[fileHash()] = record(Json::array({event(enc["hash"], "", "2024-01-01T10:00:00Z")}),
                                      Json::array({Json::parse(enc["claim"].get<std::string>())}));
  auto a = assemble(platform.URL());

  auto closed = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  // A missing key is not an error: the encrypted event is still listed, with an empty note, and
  // the result is just not authentic.
  ASSERT_TRUE(closed) << closed.error().text();
  ASSERT_EQ(closed->Events.size(), 1u);
  EXPECT_TRUE(closed->Events[0].Encrypted);
  EXPECT_TRUE(closed->Encrypted);
  EXPECT_FALSE(closed->Authentic);
  EXPECT_TRUE(closed->Events[0].Note.empty());

  const std::string key = enc["keyHex"];
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto open = a.chain->DecryptAndVerify(ctx, fileHash(), key);
  // Both captures are ended before the first ASSERT below, which could leave the test early and
  // let a capture run on into the next one.
  const std::string logged = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  // This line proves that the capture holds the verifier's log. Without it the searches for
  // secrets would also pass on empty text.
  EXPECT_NE(logged.find("Successfully verified file hash"), std::string::npos);
  // Neither the claim key nor the decrypted claim's fields reach a log line.
  for (const std::string& secret : std::vector<std::string>{key, "encrypted note", "Jane Example"})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_TRUE(open->Authentic);
  // Encrypted describes the claim as stored, so it stays true even when the key has opened it.
  EXPECT_TRUE(open->Encrypted);
  ASSERT_EQ(open->Events.size(), 1u);
  EXPECT_EQ(open->Events[0].Note, "encrypted note");
  EXPECT_EQ(open->Events[0].Scope, "register");
  EXPECT_TRUE(open->Events[0].Claim.IsEncrypted());  // the event keeps the claim as fetched
}

TEST_F(ChainTest, RefThatIsNotAClaimHashIsNeverRequested) {
  REQUIRE_DEFAULT_BASE();
  routes.records[fileHash()] =
      record(Json::array({event("0x12/../../user", "register", "2024-01-01T10:00:00Z")}), Json::array());
  auto a = assemble(platform.URL());
  // The claim verifier is called directly because through the chain the legacy verifier could have
  // its say after it, and the exact error text is what is checked here.
  auto r = a.claimVerifier->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid claim hash");
  for (const auto& req : platform.Requests()) EXPECT_EQ(req.path.rfind("/claim", 0), std::string::npos) << req.path;
}

TEST_F(ChainTest, TimestampFileHashMustMatchWithoutRegardToCase) {
  REQUIRE_DEFAULT_BASE();
  std::string upper = "0x" + fileHash().substr(2);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The loop above also raises the prefix, so "0xab" has become "0XAB"; putting the "x" back gives
  // "0xAB", where just the digits differ in case.
  upper[1] = 'x';
  routes.records[fileHash()] = record(Json::array({event(hashOf("retract"), "retract", "2024-01-01T11:00:00Z")}),
                                      Json::array({claimOf("retract")}),
                                      {{"file", {{"hash", upper}, {"tx_hash", ""}}}});
  auto a = assemble(platform.URL());
  auto r = a.claimVerifier->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r) << r.error().text();

  // Sixty-four ones make a well-formed hash of another file. The record is still served under the
  // requested hash, so the mismatch can be noticed only by comparing the hash inside it.
  routes.Set([&](auto& rt) { rt.records[fileHash()]["file"]["hash"] = "0x" + std::string(64, '1'); });
  r = a.claimVerifier->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "file hash differ from given");
}

// A timestamp fetcher that answers only when its context ends.
class SilentFetcher final : public timestamp::Fetcher {
 public:
  // The sleep returns an error when the context ends first, and that error is passed on. An hour
  // is far beyond the time limits used here, so "woke up" would mean that nobody cancelled the
  // fetch.
  Result<timestamp::TimestampsByPriority> ByFileHash(const Context& ctx, const std::string&) const override {
    auto r = ctx.SleepFor(std::chrono::hours(1));
    ended = true;
    return fail(r ? Err::text("woke up") : r.error());
  }
  std::string Name() const override { return "silent"; }
  // Mutable because ByFileHash is const, and atomic so that the test may read it whichever thread
  // ran the fetch. It is set after the sleep, so true means the fetch has really come back.
  mutable std::atomic<bool> ended{false};
};

TEST_F(ChainTest, SlowTimestampFetcherMakesThePartialResult) {
  REQUIRE_DEFAULT_BASE();
  routes.records[fileHash()] = record(Json::array({event(hashOf("retract"), "retract", "2024-01-01T11:00:00Z")}),
                                      Json::array({claimOf("retract")}));
  auto silent = std::make_shared<SilentFetcher>();
  // The API fetcher answers at once while the silent one uses up the whole 300 ms, so the result
  // has to be built from one fetcher's timestamps.
  auto a = assemble(platform.URL(), {silent}, std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  auto r = a.chain->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_TRUE(r) << r.error().text();
  // Five seconds leaves ample room above the 300 ms limit on a busy machine and is still far below
  // the silent fetcher's hour.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(r->Partial);
  ASSERT_EQ(r->Events.size(), 1u);  // the API fetcher's timestamps are used
  EXPECT_TRUE(silent->ended);       // the silent fetch was cancelled, not left running

  // The caller's deadline ends the fetch as well; a platform that does not answer leaves no
  // timestamp, and that is the time-out, not "no registration".
  routes.Set([](auto& rt) { rt.recordDelay = std::chrono::seconds(3); });
  auto b = assemble(platform.URL());
  // The caller's 300 ms run out well before the platform's delay of three seconds, so it is this
  // deadline that ends the fetch.
  auto [short_, cancel] = ctx.WithTimeout(std::chrono::milliseconds(300));
  auto none = b.claimVerifier->DecryptAndVerify(short_, fileHash(), "");
  cancel();
  ASSERT_FALSE(none);
  EXPECT_FALSE(Is(none.error(), ErrInvalid));
  EXPECT_TRUE(Is(none.error(), ErrDeadlineExceeded)) << none.error().text();

  // The fetch's own time-out, with the only fetcher silent: the same.
  auto c = newClaimVerifierWithTimeout({silent}, {}, nullptr, rootCA(), std::chrono::milliseconds(200));
  // No claim fetchers are needed here: without a timestamp there is no claim hash to look up.
  auto silentOnly = c->DecryptAndVerify(ctx, fileHash(), "");
  ASSERT_FALSE(silentOnly);
  EXPECT_FALSE(Is(silentOnly.error(), ErrInvalid));
  EXPECT_TRUE(Is(silentOnly.error(), ErrDeadlineExceeded)) << silentOnly.error().text();

  EXPECT_EQ(NewClaimVerifier({}, {}, nullptr, "")->TimestampFetchTimeout(), std::chrono::seconds(8));
  // A verifier without timestamp fetchers can be built; the error comes when it is asked to
  // verify.
  auto noFetchers = NewClaimVerifier({}, {}, nullptr, "")->Verify(ctx, fileHash());
  ASSERT_FALSE(noFetchers);
  EXPECT_EQ(noFetchers.error().text(), "expected at least a timestamp fetcher, found none");
}

// A claim that fails its checks while another fetcher did not answer: the document may hold a
// claim that passes in what was not fetched, so the answer is the failure, not "not authentic".
TEST_F(ChainTest, AFailedFetcherBesideAFailingClaimIsAnError) {
  REQUIRE_DEFAULT_BASE();
  routes.records[fileHash()] = record(Json::array({event(hashOf("forged"), "register", "2024-01-01T10:00:00Z")}),
                                      Json::array({claimOf("forged")}));
  auto silent = std::make_shared<SilentFetcher>();
  auto a = assemble(platform.URL(), {silent}, std::chrono::milliseconds(300));
  // Three outcomes belong together: a failing claim with every fetcher answering gives a result
  // that is not authentic, a passing claim beside a silent fetcher gives a partial result, and a
  // failing claim beside a silent fetcher, as here, gives the fetcher's error.
  auto r = a.claimVerifier->DecryptAndVerify(ctx, fileHash(), "");
  // The message is evaluated only when the assertion fails, which is when r holds a value, so
  // reading through it there is valid.
  ASSERT_FALSE(r) << "answered Authentic=" << r->Authentic;
  EXPECT_FALSE(Is(r.error(), ErrInvalid)) << r.error().text();
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().text();
}

// Scripted timestamp fetcher for the merge rules.
class ScriptedFetcher final : public timestamp::Fetcher {
 public:
  explicit ScriptedFetcher(timestamp::TimestampsByPriority ts, std::chrono::milliseconds delay = {})
      : ts_(std::move(ts)), delay_(delay) {}
  Result<timestamp::TimestampsByPriority> ByFileHash(const Context& ctx, const std::string&) const override {
    // The delay goes through the context, so a cancelled fetch ends early with the context's error
    // instead of sleeping to the end.
    if (auto r = ctx.SleepFor(delay_); !r) return fail(r.error());
    return ts_;
  }
  std::string Name() const override { return "scripted"; }

 private:
  timestamp::TimestampsByPriority ts_;
  std::chrono::milliseconds delay_;
};

// Builds a timestamp for the test file with no contract address; an empty tx stands for one that
// is not anchored.
timestamp::Timestamp ts(const std::string& claimHash, const std::string& storage, std::int64_t unix,
                        std::string tx = "") {
  return timestamp::Timestamp{fileHash(), claimHash, Time::FromUnix(unix), {storage, "", std::move(tx)}};
}

TEST(TimestampFetch, FirstArrivalWinsAndPrioritiesComeDescending) {
  auto fast = std::make_shared<ScriptedFetcher>(timestamp::TimestampsByPriority{
      {10, {{"0xa", ts("0xa", "db", 100)}}}, {0, {{"0xa", ts("0xa", "other", 50)}}}});
  auto slow = std::make_shared<ScriptedFetcher>(
      timestamp::TimestampsByPriority{{10, {{"0xa", ts("0xa", "db", 999)}, {"0xb", ts("0xb", "db", 200)}}},
                                      {20, {{"0xa", ts("0xa", "ethereum", 300, "0xtx")}}}},
      std::chrono::milliseconds(100));
  // The slow fetcher is listed first on purpose: if list order decided instead of arrival, its
  // date 999 would win for "0xa".
  auto v = newClaimVerifierWithTimeout({slow, fast}, {}, nullptr, "", std::chrono::seconds(5));
  auto got = v->fetchAvailableTimestampsByPriority(Context::Background(), fileHash());
  EXPECT_TRUE(got.complete);
  // The merge gives priority 20 with "0xa" at 300, priority 10 with "0xa" at 100 and "0xb" at 200,
  // and priority 0 with "0xa" at 50. A claim is kept once per priority, so "0xa" appears in all
  // three lists while the late 999 is dropped.
  ASSERT_EQ(got.byPriority.size(), 3u);
  ASSERT_EQ(got.byPriority[0].size(), 1u);
  EXPECT_EQ(got.byPriority[0][0].Storage.Name, "ethereum");
  ASSERT_EQ(got.byPriority[1].size(), 2u);
  for (const auto& t : got.byPriority[1]) {
    if (t.ClaimHash == "0xa") {
      EXPECT_EQ(t.Date.Unix(), 100);  // the fast fetcher's arrived first
    }
  }
  EXPECT_EQ(got.byPriority[2][0].Storage.Name, "other");
}

TEST(EventOrdering, FirstTimestampThenDatabaseTimestamp) {
  auto ev = [](std::vector<timestamp::Timestamp> t) {
    Event e;
    e.Timestamps.assign(t.begin(), t.end());
    return e;
  };
  // The first timestamps are 50, 30 and 50, which puts "0xb" in front. The tie at 50 is settled by
  // the "db" dates, 20 for "0xa" against 40 for "0xc", so the order becomes b, a, c.
  Events events = {ev({ts("0xc", "ethereum", 50, "x"), ts("0xc", "db", 40)}), ev({ts("0xb", "db", 30)}),
                   ev({ts("0xa", "ethereum", 50, "y"), ts("0xa", "db", 20)})};
  SortEvents(events);
  EXPECT_EQ(events[0].Timestamps[0].ClaimHash, "0xb");
  EXPECT_EQ(events[1].Timestamps[0].ClaimHash, "0xa");  // same first date, earlier "db" timestamp
  EXPECT_EQ(events[2].Timestamps[0].ClaimHash, "0xc");
}

}  // namespace
}  // namespace tess::claims
