// The verify command through the real binary against the fake platform's verification record
// and claim download, over claims signed with @noble/curves for the sample PDF
// (tests/vectors/claims.json, section "document"): what it prints, where, and its exit status.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/process.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/fakeplatform/claim_records.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using ::testing::HasSubstr;

// Runs the verify command on a sample PDF while the fake platform serves chosen verification
// records, and checks the printed JSON, the error text and the exit status. Claims, hashes and
// addresses come from one vector file, parsed on first use and kept for the life of the process.
// The small helpers pick claims from it by name and build events and records around them. A test
// stores a record under the sample's hash in the shared routes, then runs the command. The
// expected statuses are 0 for a verified document, 1 for an error, 2 for no match and 3 for a
// record whose claims fail.
const Json& vectors() {
  static const Json v = Json::parse(ReadFile(fs::path(TESS_SOURCE_DIR) / "tests/vectors/claims.json"));
  return v;
}
const Json& document() { return vectors()["document"]; }
// The reference points into the static vectors and so stays valid after the call. An unknown name
// throws, so a misspelt case fails its test instead of comparing empty values.
const Json& chainCase(const std::string& name) {
  for (const auto& c : document()["chain"])
    if (c["name"] == name) return c;
  throw std::runtime_error("no document claim " + name);
}
std::string hashOf(const std::string& name) { return chainCase(name)["hash"]; }
// The vectors hold each claim as JSON text inside a string, so it is taken out as a string and
// parsed a second time.
Json claimOf(const std::string& name) { return Json::parse(chainCase(name)["claim"].get<std::string>()); }
std::string fileHash() { return document()["fileHash"]; }
// For comparisons where member order does not matter.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Builds an event that refers to the named claim by its hash. Whether it counts as anchored rests
// on the last argument alone: a fixed time for an anchored event, an empty string for one that is
// not.
Json event(const std::string& name, const std::string& scope, const std::string& date, bool onChain) {
  return fakeplatform::VerificationEvent(hashOf(name), scope, date, vectors()["signatures"]["issuer"],
                                         onChain ? "2024-01-01T10:05:00Z" : "");
}
// The record is made out to the sample's own hash, whatever events and claims it holds.
Json record(Json events, Json claims) {
  return fakeplatform::VerificationRecord(fileHash(), std::move(events), std::move(claims));
}

class VerifyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    // The root CA whose identity claims the platform trusts.
    Json cfg = FakePlatform::DefaultConfig();
    // Only this member differs from the default configuration. The issuer checks below depend on
    // it, as the issuer's identity claim comes from this root.
    cfg["root_ca_key"] = vectors()["signatures"]["root"];
    fake.On("GET", "/config", Answer::JSON(cfg));
    routes.Install(fake);
    sample = ReadFile(fs::path(TESS_SOURCE_DIR) / document()["file"].get<std::string>());
    // ReadFile gives an empty string for a file it cannot open, so a missing sample is caught here
    // and not later as a puzzling hash mismatch.
    ASSERT_FALSE(sample.empty());
    dir = FreshTestDir("tess-e2e-verify");
    write("sample.pdf", sample);
  }
  // The server is stopped while the routes still exist: members are destroyed in reverse order, so
  // routes would go before fake.
  void TearDown() override {
    fake.Stop();
    fs::remove_all(dir);
  }
  bool defaultBase() const { return vectors()["schemaBaseURL"] == kDefaultBase; }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& data) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f << data;
  }
  // Without a file name among the arguments, verify reads the document from stdinData.
  ProcessResult run(std::vector<std::string> args, std::string stdinData = "") {
    args.insert(args.begin(), {"--api", fake.URL(), "--api-key", "key-123"});
    return RunTessellarium(args, {}, std::move(stdinData));
  }
  // Counts requests for the unchanged sample only. A request for any other document has another
  // hash in its path and is not counted.
  std::size_t recordRequests() const { return fake.Count("GET", "/file/" + fileHash() + "/verify"); }

  static constexpr const char* kDefaultBase = "https://schemas.tessellarium.example";
  FakePlatform fake;
  fakeplatform::VerificationRoutes routes;
  std::string sample;
  fs::path dir;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test go on.
#define REQUIRE_DEFAULT_BASE() \
  if (!defaultBase()) GTEST_SKIP() << "vectors are made for the default claim schema base URL"

TEST_F(VerifyCommand, RegisteredDocumentPrintsItsRecord) {
  REQUIRE_DEFAULT_BASE();
  routes.records[fileHash()] =
      record(Json::array({event("register", "register", "2024-01-01T10:00:00Z", true)}), Json::array({claimOf("register")}));

  // The second file was never written to the folder, yet the run succeeds with a single record:
  // only the first name is used.
  auto r = run({"verify", path("sample.pdf"), path("ignored.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_THAT(r.out, HasSubstr("\n  \"verified\": true")) << "indented with two spaces";
  Json out = Json::parse(r.out);
  EXPECT_EQ(out["verified"], true);
  EXPECT_EQ(out["authentic"], true);
  EXPECT_EQ(out["on_blockchain"], true);
  // The whole object is compared, so an additional member under "file" would fail as well.
  EXPECT_EQ(out["file"], (Json{{"hash", fileHash()}, {"status", "registered"}}));
  ASSERT_EQ(out["events"].size(), 1u);
  const Json& ev = out["events"][0];
  EXPECT_EQ(ev["ref"], hashOf("register"));
  EXPECT_EQ(ev["scope"], "register");
  EXPECT_EQ(ev["date"], "2024-01-01T10:00:00Z");
  EXPECT_EQ(ev["on_blockchain"]["tx_hash"], "0xt1");
  EXPECT_EQ(ev["on_blockchain"]["date"], "2024-01-01T10:05:00Z");
  // The issuer: the root CA's identity claim, completed from the record.
  EXPECT_EQ(out["issuer_address"], vectors()["signatures"]["issuer"]);
  EXPECT_EQ(out["issuer_name"], "Jane Example");
  EXPECT_EQ(out["issuer_verifiedby"], "Identity Partner");
  EXPECT_EQ(out["issuer_verified"], true);
  EXPECT_EQ(out["issuer_title"], "Notary");
  EXPECT_EQ(out["issuer_img"], "platform.png");
  EXPECT_EQ(unordered(out["claims"]), unordered(Json::array({claimOf("register")})));
  // A state that does not apply is left out of the output, not printed as false.
  EXPECT_FALSE(out.contains("revoked"));
  EXPECT_FALSE(out.contains("contract"));
  // One record request serves the claims, the identity and the issuer image.
  EXPECT_EQ(recordRequests(), 1u);
  // The record already carries the claim, so it is not downloaded again by its hash.
  EXPECT_EQ(fake.Count("GET", "/claim/" + hashOf("register")), 0u);

  // The same from standard input.
  auto fromStdin = run({"verify"}, sample);
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.out << fromStdin.err;
  // Equal output also means that the file's name does not enter it.
  EXPECT_EQ(fromStdin.out, r.out);
}

TEST_F(VerifyCommand, ChangedDocumentHasNoRegistration) {
  REQUIRE_DEFAULT_BASE();
  routes.records[fileHash()] =
      record(Json::array({event("register", "register", "2024-01-01T10:00:00Z", true)}), Json::array({claimOf("register")}));
  std::string changed = sample;
  // Flips the lowest bit of the middle byte. The length stays the same, but the hash no longer
  // fits the registered one.
  changed[changed.size() / 2] ^= 0x01;
  write("changed.pdf", changed);

  auto r = run({"verify", path("changed.pdf")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("No match could be found for this document.\n"));
  // "No match" is a result and not a failure: it has its own status 2 and no "Error:" prefix,
  // where failures give status 1.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error:")));
  // The record lies under the sample's hash, and the changed file asks under its own.
  EXPECT_EQ(recordRequests(), 0u);

  // With remote logging (and log lines to ship) the process still ends at once.
  r = run({"--remote-logging", "-vv", "verify", path("changed.pdf")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\"verified\"")));
  EXPECT_TRUE(fake.Requests("POST", "/metric/logs").empty()) << "the process ends without the remote-log flush";

  // The registered original ends normally, with the flush.
  auto original = run({"--remote-logging", "-vv", "verify", path("sample.pdf")});
  EXPECT_EQ(original.status, 0) << original.out << original.err;
  // This run gives the empty log above its meaning: the same flags do ship log lines when the
  // process ends normally.
  EXPECT_FALSE(fake.Requests("POST", "/metric/logs").empty());
}

TEST_F(VerifyCommand, ForgedClaimsAreRegisteredButNotAuthentic) {
  REQUIRE_DEFAULT_BASE();
  Json rec = record(Json::array({event("forged", "register", "2024-01-01T10:00:00Z", true)}),
                    Json::array({claimOf("forged")}));
  routes.records[fileHash()] = rec;

  auto r = run({"verify", path("sample.pdf")});
  // Status 3 differs from 2 in that a record exists for the hash. The result is therefore still
  // printed, with "verified" false.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  ASSERT_FALSE(r.out.empty()) << r.err;
  Json out = Json::parse(r.out);
  EXPECT_EQ(out["verified"], false);
  EXPECT_FALSE(out.contains("authentic"));
  EXPECT_EQ(out["file"]["hash"], fileHash());
  EXPECT_FALSE(out.contains("events")) << "no claim passed its checks";
  // The claim that failed is still listed, though its event is dropped.
  EXPECT_EQ(unordered(out["claims"]), unordered(Json::array({claimOf("forged")})));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("No match")));
}

TEST_F(VerifyCommand, StatusFromTheEvents) {
  REQUIRE_DEFAULT_BASE();
  // Each row says which events exist and which are anchored. In the first, the registration has a
  // chain time and the revocation an empty one, so the revocation is still pending and the status
  // is "revoking".
  struct Case {
    const char* name;
    bool registerOnChain, revoke, revokeOnChain;
    std::string status;
  } cases[] = {
      {"registration anchored, revocation not", true, true, false, "revoking"},
      {"revocation anchored, registration not", false, true, true, "revoked"},
      {"registration not anchored", false, false, false, "registering"},
  };
  for (const auto& c : cases) {
    Json events = Json::array({event("register", "register", "2024-01-01T10:00:00Z", c.registerOnChain)});
    Json claims = Json::array({claimOf("register")});
    // Event and claim are added together, since the event refers to the claim by its hash.
    if (c.revoke) {
      events.push_back(event("revoke", "revoke", "2024-01-02T10:00:00Z", c.revokeOnChain));
      claims.push_back(claimOf("revoke"));
    }
    // The hash is the same for each row, so this replaces the record of the row before.
    routes.Set([&](fakeplatform::VerificationRoutes& v) { v.records[fileHash()] = record(events, claims); });
    auto r = run({"verify", path("sample.pdf")});
    // The rows are about the file's status, so both exit statuses that come with a printed result
    // are accepted. With 1 or 2 there would be nothing to parse.
    EXPECT_TRUE(r.status == 0 || r.status == 3) << c.name << ": " << r.status << r.out << r.err;
    ASSERT_FALSE(r.out.empty()) << c.name << r.err;
    Json out = Json::parse(r.out);
    EXPECT_EQ(out["file"]["status"], c.status) << c.name;
    // The events are counted as well, so a revocation that was dropped on the way would show here.
    EXPECT_EQ(out["events"].size(), c.revoke ? 2u : 1u) << c.name;
  }
}

// A claim nested 100,000 arrays deep beside the real one: the record cannot be read (an error,
// status 1), and the process does not die of it.
TEST_F(VerifyCommand, DeeplyNestedClaimMakesTheRecordUnreadable) {
  // The record is served as ready-made text from recordTexts, not as a JSON value from records.
  routes.recordTexts[fileHash()] = fakeplatform::RecordWithNestedClaim(
      record(Json::array({event("register", "register", "2024-01-01T10:00:00Z", true)}), Json::array({claimOf("register")})),
      100000);
  auto r = run({"verify", path("sample.pdf")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("nested deeper than 512 levels"));
  // An unreadable record says nothing about whether the document is registered, so the run must
  // not report that there is no match.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("No match could be found")));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\"verified\"")));
}

TEST_F(VerifyCommand, PlatformFailureIsAnError) {
  // The pattern covers every hash, and the answer stays in place, so no check gets a usable
  // record.
  fake.On("GET", "/file/.*/verify", Answer::JSON(Json{{"message", "down"}}, 500));
  auto r = run({"verify", path("sample.pdf")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("No match could be found")));
  EXPECT_THAT(r.err, HasSubstr("Error: "));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\"verified\"")));

  // This file was never written. A local read failure shares status 1 with the platform's
  // failures.
  auto missing = run({"verify", path("missing.pdf")});
  EXPECT_EQ(missing.status, 1);
}

// The fake platform signs its own records with the vectors' test keys: its claims for the sample
// are the vectors' claims, byte for byte in their hashes.
TEST(FakePlatformClaims, EqualTheVectorsClaims) {
  // This test has no fixture, so it compares the schema address that the fake builds with the one
  // in the vectors.
  if (fakeplatform::ClaimSchema("claim/v2") != vectors()["schemaBaseURL"].get<std::string>() + "/claim/v2")
    GTEST_SKIP() << "vectors are made for the default claim schema base URL";
  const fakeplatform::ClaimSigner signer;
  EXPECT_EQ(signer.IssuerAddress(), vectors()["signatures"]["issuer"]);
  EXPECT_EQ(signer.RootAddress(), vectors()["signatures"]["root"]);
  const Json registered = signer.DocumentClaim(fileHash(), "register", "registered", true);
  const Json revoked = signer.DocumentClaim(fileHash(), "revoke", "revoked", false);
  EXPECT_EQ(unordered(registered), unordered(claimOf("register")));
  EXPECT_EQ(unordered(revoked), unordered(claimOf("revoke")));
  // Equal members do not yet prove equal hashes. The hash is computed from the claim built here
  // and must match the recorded one.
  EXPECT_EQ(fakeplatform::ClaimSigner::ClaimHash(registered), hashOf("register"));
  EXPECT_EQ(fakeplatform::ClaimSigner::ClaimHash(revoked), hashOf("revoke"));
}

// "No match" (status 2) only when every check answered and none found a registration. The
// first check is the claim verifier's record request, the second the legacy verifier's: the
// first meets each outcome, the second answers from the routes (nothing for this document, or
// a record of events without claim reference that the legacy verifier vouches for).
TEST_F(VerifyCommand, AFailedCheckIsAnErrorUnlessAnotherVerified) {
  // The body is a valid empty record, so the cut is its only fault. The expected error is the
  // broken transfer and not a parse error.
  Answer truncated = Answer::JSON(Json{{"events", Json::array()}, {"claims", Json::array()}});
  truncated.truncateAt = 5;
  // Waited for, this answer would be the same 404 as in the first row. Status 1 can thus come only
  // from the time-out.
  Answer slow = Answer::JSON(Json{{"message", "not found"}}, 404);
  slow.delay = std::chrono::seconds(12);  // past the 8 s time-out of the timestamp fetch
  const Json legacy = {{"verified", true}, {"authentic", true}, {"file", {{"hash", fileHash()}, {"tx_hash", ""}}},
                       {"events", Json::array({{{"scope", "register"}, {"date", "2024-01-01T09:00:00Z"},
                                                {"issuer", {{"id", "0xabc"}, {"name", "Issuer AG"}, {"verified", true}}}}})}};
  struct Case {
    const char* name;
    // Served once, to the first check; the second check gets what the routes hold.
    Answer first;
    bool legacyRecord;
    int status;
    const char* err;  // part of the error printed, for status 1
  } cases[] = {
      {"404: nothing anywhere", Answer::JSON(Json{{"message", "not found"}}, 404), false, 2, ""},
      {"500", Answer::JSON(Json{{"message", "down"}}, 500), false, 1, "status: 500"},
      {"401", Answer::JSON(Json{{"message", "no"}}, 401), false, 1, "unauthorized"},
      {"reset", Answer::Reset(), false, 1, "Connection reset by peer"},
      {"body not JSON", Answer::Text("<html>busy</html>", 200, "application/json"), false, 1, "invalid JSON"},
      {"mistyped body", Answer::JSON(Json{{"events", "many"}}), false, 1, "cannot unmarshal"},
      {"truncated body", truncated, false, 1, "transfer closed"},
      {"slow", slow, false, 1, "context deadline exceeded"},
      {"500, the second check verifies", Answer::JSON(Json{{"message", "down"}}, 500), true, 0, ""},
  };
  for (const auto& c : cases) {
    routes.Set([&](fakeplatform::VerificationRoutes& v) {
      // Cleared for each row, so the second check finds a record only where the row asks for one.
      v.records.clear();
      if (c.legacyRecord) v.records[fileHash()] = legacy;
    });
    // Take the row "500": the first request gets the 500, the second finds nothing. One check
    // stayed unanswered, so the result is an error with "status: 500" and not "no match".
    fake.Once("GET", "/file/.*/verify", c.first);
    fake.ClearRequests();
    auto r = run({"verify", path("sample.pdf")});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    // The log was cleared just before the run, so the count is this row's own. A failed first
    // check must not keep the second from being asked.
    EXPECT_EQ(recordRequests(), 2u) << c.name << ": both checks asked";
    if (c.status == 2) {
      EXPECT_THAT(r.err, HasSubstr("No match could be found for this document.")) << c.name;
    }
    if (c.status == 1) {
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("No match"))) << c.name;
      // The two streams are joined, as the rows do not fix which of them carries the detail.
      EXPECT_THAT(r.out + r.err, HasSubstr(c.err)) << c.name;
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\"verified\""))) << c.name;
    }
    if (c.status == 0) {
      EXPECT_EQ(Json::parse(r.out)["verified"], true) << c.name;
    }
  }
}

}  // namespace
}  // namespace tess::e2e
