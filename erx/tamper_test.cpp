/*
 * Runs the tamper checks on event logs that the tests sign themselves with a test PKI. The fixture
 * issues a leaf under the built-in intermediate, makeLog signs and chains events with it, and
 * check hands them to CheckEventAuthenticityAndIntegrity with a platform record and a root
 * fetcher. The tests then change one part and look at the error text and at whether it wraps
 * ErrERxTamperingDetected, which separates findings from checks that could not be done. The tests
 * without the fixture cover hex formatting, PEM parsing and the agreement between
 * CheckX509Certificate and ParseX509Certificate.
 */
#include "erx/tamper.hpp"

#include <chrono>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "erx/testpki_test.hpp"
#include "erx/testutil_test.hpp"
#include "pdf/crypt/encoding.hpp"

namespace tess::erx {
namespace {

using namespace testing;  // the shared test PKI

// GoogleTest builds a new object for each test, so the keys, the leaf and the fetch counter are
// never shared between tests. All validity periods and event times are counted from now.
class TamperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = *ParseX509Certificate(testing::testdata("test_root.pem"));
    // The tests need a build whose built-in certificate is test_intermediate.pem: the key file
    // loaded below has to belong to it, or no leaf issued here would verify.
    auto builtin = ParseBuiltinIntermediate();
    ASSERT_TRUE(builtin.has_value()) << builtin.error().text();
    intermediate = *builtin;
    intermediateKey = loadKey(testing::testdata("test_intermediate.key"));
    ASSERT_TRUE(intermediateKey);
    leafKey = newKey();
    // Expired yesterday; the events were signed a month ago, while it was valid.
    leaf = issue({"event signer", now - 60 * day, now - day}, leafKey.get(), intermediate.get(), intermediateKey.get());
    // The leaf goes first because VerifyEventCaChain takes the first entry as the signer's
    // certificate.
    x5c = chainOf({leaf.get(), intermediate.get()});
  }

  // Signs and chains the events as the platform does; `payloadOverride` replaces the last
  // event's signed payload.
  std::vector<Event> makeLog(int n, const json::Json& chain, std::optional<std::string> payloadOverride = std::nullopt,
                             const std::string& alg = "ES256") {
    std::vector<Event> events;
    std::string parent;
    for (int i = 0; i < n; ++i) {
      Event e;
      e.ID = "ev-" + std::to_string(i);
      e.Type = i == 0 ? "create" : "lock";
      e.Timestamp = Time::FromUnix(eventTime + i);
      e.Actor = "user-1";
      // The order of the steps matters. The payload is computed with the parent hash set but no
      // signature yet, the chain hash with the signature in place, and that hash then becomes the
      // next event's parent.
      e.ParentHash = parent;
      std::string payload = *HashToSignaturePayload(e);
      // The replaced payload is signed with the real leaf key and the chain hash is computed
      // afterwards. The signature and the chain therefore still verify, and only the comparison of
      // the payload with the event can fail.
      if (payloadOverride && i == n - 1) payload = *payloadOverride;
      e.Signature = signJWS(payload, leafKey.get(), chain, alg);
      e.ChainHash = *HashForVerification(e);
      parent = e.ChainHash;
      events.push_back(e);
    }
    return events;
  }

  RootCertificatesFetcher roots(std::vector<std::string> pems) {
    // The texts are captured by value and outlive the argument. The fixture is captured by pointer
    // for the counter, so a fetcher must not be used after its test.
    return [this, pems](const Context&) -> Result<std::vector<std::string>> {
      ++rootFetches;
      return pems;
    };
  }
  RootCertificatesFetcher platformRoots() { return roots({toPEM(root.get())}); }

  Result<void> check(const std::vector<Event>& events, const LogRecord& record, const RootCertificatesFetcher& fetch,
                     X509* replacement, bool missing = false) {
    // The storage version is "5" in every log checked through here, so a record passes the version
    // comparison only with "5".
    return CheckEventAuthenticityAndIntegrity(Context(), fetch, "rx-1", EventLog{events, "5", missing}, record,
                                              replacement);
  }
  Result<void> check(const std::vector<Event>& events, const LogRecord& record) {
    return check(events, record, platformRoots(), intermediate.get());
  }

  static constexpr std::int64_t day = 86400;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Must stay below now, because members are initialised in the order of their declaration. Thirty
  // days back lies inside the leaf's validity, which runs from 60 days ago to one day ago.
  const std::int64_t eventTime = now - 30 * day;
  CertificatePtr root, intermediate, leaf;
  KeyPtr intermediateKey, leafKey;
  json::Json x5c;
  int rootFetches = 0;
};

TEST_F(TamperTest, SignedLogPassesAsOfTheEventsTime) {
  auto events = makeLog(3, x5c);
  auto r = check(events, LogRecord{events.back().ChainHash, "5", std::nullopt});
  EXPECT_TRUE(r.has_value()) << r.error().text();
  // The roots are fetched once for the whole log, not once for each of its three events.
  EXPECT_EQ(rootFetches, 1);

  // The same certificate for an event of today, after it expired: an error, not a finding.
  Event late = events.back();
  // The new time can fail only through the certificate's dates, since VerifyEventsAuthenticity
  // does not compare the signed payload with the event.
  late.Timestamp = Time::FromUnix(now);
  auto err = VerifyEventsAuthenticity(Context(), std::vector<CertificatePtr>{root}, {late}, intermediate.get());
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().text().starts_with("could not verify certificate: ")) << err.error().text();
  EXPECT_FALSE(Is(err.error(), ErrERxTamperingDetected));
}

TEST_F(TamperTest, LogsThatPredateTamperProofingPass) {
  Event old;
  old.ID = "ev-0";
  old.Type = "create";
  // The events carry no signature or hash and the record is empty, so ERxIsTamperProofed is false
  // and the check ends there.
  EXPECT_TRUE(check({old, old}, LogRecord{}).has_value());
  // A missing log is no error as long as the platform reports no hash.
  EXPECT_TRUE(check({}, LogRecord{}, platformRoots(), intermediate.get(), /*missing=*/true).has_value());
  EXPECT_EQ(rootFetches, 0);  // the platform is not asked for roots
}

TEST_F(TamperTest, LostLogIsAnErrorWhenThePlatformHasAChain) {
  // Any non-empty hash would do, because the check for a missing log returns before hashes are
  // compared.
  auto r = check({}, LogRecord{std::string(64, 'a'), "5", std::nullopt}, platformRoots(), intermediate.get(), true);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(Is(r.error(), ErrERxTamperingDetected));
}

TEST_F(TamperTest, BuiltinIntermediateReplacesItsLookalike) {
  // Same subject, same key (so the same subject key id) and the same authority key id as the
  // built-in intermediate, but issued by another root.
  auto otherRootKey = newKey();
  auto otherRoot = issue({"other root", now - 900 * day, now + 900 * day, true, 1}, otherRootKey.get(), nullptr, nullptr);
  // The lookalike carries the intermediate's public key, so the leaf's signature verifies under
  // either certificate and only the way up to the root differs.
  auto lookalike = issue({"", now - 700 * day, now + 700 * day, true, 99}, X509_get0_pubkey(intermediate.get()),
                         otherRoot.get(), otherRootKey.get(), X509_get_subject_name(intermediate.get()));
  // Give it the built-in certificate's authority key id.
  int at = X509_get_ext_by_NID(lookalike.get(), NID_authority_key_identifier, -1);
  // X509_delete_ext takes the extension out and leaves it to the caller, who has to free it.
  X509_EXTENSION_free(X509_delete_ext(lookalike.get(), at));
  // X509_add_ext stores a copy, so the intermediate keeps its own extension; the final -1 appends
  // it at the end.
  X509_add_ext(lookalike.get(), X509_get_ext(intermediate.get(), X509_get_ext_by_NID(intermediate.get(), NID_authority_key_identifier, -1)), -1);
  ASSERT_TRUE(MatchesIntermediateReplacementTarget(lookalike.get(), intermediate.get()));
  // If the two were the same certificate, replacing one by the other would show nothing.
  ASSERT_NE(toDER(lookalike.get()), toDER(intermediate.get()));

  auto events = makeLog(2, chainOf({leaf.get(), lookalike.get()}));
  const LogRecord record{events.back().ChainHash, "5", std::nullopt};
  auto r = check(events, record);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  // Without the substitution the chain leads to the other root.
  auto without = check(events, record, platformRoots(), nullptr);
  ASSERT_FALSE(without.has_value());
  EXPECT_TRUE(without.error().text().starts_with("could not verify certificate: "));
}

TEST_F(TamperTest, FindingsAndTheirTexts) {
  auto events = makeLog(2, x5c);
  const std::string h = events.back().ChainHash;
  const std::string other(64, '0');
  const std::string marker = ": eRx tampering detected";

  // Only the stored field changes. The recomputed hash still equals h, so the check gets as far as
  // comparing the stored last hash.
  auto lastHashChanged = events;
  lastHashChanged.back().ChainHash = "deadbeef";
  const std::string signedPayload(64, 'a');
  // Its own hash h2 goes into the record below, so everything before the payload comparison
  // agrees.
  auto payloadChanged = makeLog(2, x5c, signedPayload);
  const std::string h2 = payloadChanged.back().ChainHash;

  // The cases follow the order of the checks, and each record agrees with its log up to the point
  // that the case names. A different text would therefore mean that an earlier check failed or
  // that the order changed. The last case also shows that quotes inside the platform's message
  // come out escaped.
  struct Case {
    const char* name;
    std::vector<Event> events;
    LogRecord record;
    std::string text;
  } cases[] = {
      {"recomputed chain hash", events, {other, "5", std::nullopt},
       "recomputed chain hash \"" + h + "\" does not match the event chain hash from API \"" + other + "\"" + marker},
      {"empty log", {}, {h, "5", std::nullopt},
       "recomputed chain hash \"\" does not match the event chain hash from API \"" + h + "\"" + marker},
      {"version", events, {h, "6", std::nullopt},
       "latest event version from storage \"5\" does not match version from API \"6\"" + marker},
      {"stored last hash", lastHashChanged, {h, "5", std::nullopt},
       "latest event chain hash from storage \"deadbeef\" does not match the event chain hash from API \"" + h + "\"" +
           marker},
      {"signature payload", payloadChanged, {h2, "5", std::nullopt},
       "latest event hash from storage \"" + h2 + "\" does not match its signature payload \"" + signedPayload + "\"" +
           marker},
      {"platform's report", events, {h, "5", TamperingReport{"", "", "chain \"broken\""}},
       "the server detected that the prescription has been tampered with: \"chain \\\"broken\\\"\"" + marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(c.events, c.record);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_TRUE(Is(r.error(), ErrERxTamperingDetected));
  }
}

TEST_F(TamperTest, ChecksThatCannotBeCarriedOutAreErrors) {
  auto good = makeLog(1, x5c);
  auto unrelatedKey = newKey();
  auto unrelatedRoot = issue({"unrelated", now - 900 * day, now + 900 * day, true, 1}, unrelatedKey.get(), nullptr, nullptr);
  // Uses the same key as the ordinary leaf, so a token signed with leafKey fits this certificate
  // and only its key usage is wrong.
  auto clientOnly = issue({"client", now - 60 * day, now + day, false, 3, "clientAuth"}, leafKey.get(),
                          intermediate.get(), intermediateKey.get());
  auto p384Key = newKey("P-384");
  // In the case that uses this leaf the token is still signed with the P-256 leafKey as ES256, so
  // its algorithm does not fit the certificate's key.
  auto p384Leaf = issue({"p384", now - 60 * day, now + day}, p384Key.get(), intermediate.get(), intermediateKey.get());

  // ChainHash keeps its old value. That does not matter, because a signature that fails ends the
  // check before any hash is compared.
  auto withSignature = [&](std::string sig) {
    auto events = good;
    events[0].Signature = std::move(sig);
    return events;
  };
  // This is the event's true payload, so the cases that sign it fail for their certificates,
  // algorithm or key and not for what was signed.
  const std::string payload = *HashToSignaturePayload(good[0]);
  // Only the start of each text is compared, as the rest comes from the underlying parser or from
  // OpenSSL.
  struct Case {
    const char* name;
    std::vector<Event> events;
    RootCertificatesFetcher roots;
    std::string prefix;
  } cases[] = {
      {"root not PEM", good, roots({toPEM(root.get()), "garbage"}),
       "could not parse event signing root certificates: no certificate PEM block in input"},
      {"other root", good, roots({toPEM(unrelatedRoot.get())}), "could not verify certificate: "},
      {"no x5c", withSignature(signJWS(payload, leafKey.get(), nullptr)), platformRoots(),
       "the signature of event with id \"ev-0\" carries no certificate chain"},
      {"empty x5c", withSignature(signJWS(payload, leafKey.get(), json::Json::array())), platformRoots(),
       "the signature of event with id \"ev-0\" carries no certificate chain"},
      {"x5c not base64", withSignature(signJWS(payload, leafKey.get(), json::Json::array({"%%%"}))), platformRoots(),
       "could not base64-decode certificate: "},
      {"x5c not DER", withSignature(signJWS(payload, leafKey.get(), json::Json::array({"AAAA"}))), platformRoots(),
       "could not parse certificate: "},
      {"signature not JWS", withSignature("not-a-jws"), platformRoots(), "could not parse event signature: "},
      {"alg none", withSignature(signJWS(payload, leafKey.get(), x5c, "none")), platformRoots(),
       "could not verify signature of event with id \"ev-0\": "},
      {"alg HS256", withSignature(signJWS(payload, leafKey.get(), x5c, "HS256")), platformRoots(),
       "could not verify signature of event with id \"ev-0\": "},
      {"alg ES384 with a P-256 key", withSignature(signJWS(payload, leafKey.get(), x5c, "ES384")), platformRoots(),
       "could not verify signature of event with id \"ev-0\": "},
      {"ES256 by another key than the leaf's",
       withSignature(signJWS(payload, unrelatedKey.get(), x5c)), platformRoots(),
       "could not verify signature of event with id \"ev-0\": "},
      {"ES256 token with a P-384 leaf",
       withSignature(signJWS(payload, leafKey.get(), chainOf({p384Leaf.get(), intermediate.get()}))), platformRoots(),
       "could not verify signature of event with id \"ev-0\": "},
      {"leaf only for client authentication",
       withSignature(signJWS(payload, leafKey.get(), chainOf({clientOnly.get(), intermediate.get()}))), platformRoots(),
       "could not verify certificate: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = c.events;
    // Hash and version agree with the log in every case, which leaves the named defect as the
    // reason for the failure.
    auto r = check(events, LogRecord{events.back().ChainHash, "5", std::nullopt}, c.roots, intermediate.get());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error().text();
    EXPECT_FALSE(Is(r.error(), ErrERxTamperingDetected));
  }

  // The platform's failure to give roots comes back unchanged.
  const Err down = Err::text("platform down");
  // Roots are fetched before any event is verified, so this good log fails on the fetcher's error
  // alone.
  auto r = check(good, LogRecord{good.back().ChainHash, "5", std::nullopt},
                 [&](const Context&) -> Result<std::vector<std::string>> { return fail(down); }, intermediate.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().same(down));
}

TEST(TamperHelpersTest, FormattedHexAndCertificateParsing) {
  // The byte 0xff covers the cast in ToFormattedHex: as a negative char it would index outside the
  // digit table.
  EXPECT_EQ(ToFormattedHex(std::string("\x0a\xff", 2), ":"), "0a:ff");
  EXPECT_EQ(ToFormattedHex("", ":"), "");
  auto none = ParseX509Certificate("no pem");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no certificate PEM block in input");
  // The markers are right, but AAAA decodes to three zero bytes, which are no certificate.
  EXPECT_FALSE(ParseX509Certificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").has_value());
  // Confirms that the build embeds the certificate whose key the fixture signs with.
  EXPECT_EQ(BuiltinIntermediatePEM(), testing::testdata("test_intermediate.pem"));
}

// The DER of a PEM block, and a DER as a PEM certificate block.
std::string derOf(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns a string. A failed read is still reported.
  EXPECT_EQ(PEM_read_bio(bio.get(), &name, &header, &der, &len), 1);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  return out;
}

// PEM_write_bio encodes whatever bytes it gets, so damaged or shortened DER can be wrapped as well
// and reaches the certificate decoder.
std::string pemOf(const std::string& der) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  EXPECT_GT(PEM_write_bio(bio.get(), "CERTIFICATE", "", reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<long>(der.size())),
            0);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The start-up check decodes no public key; whatever it accepts or refuses, the full parse does
// too, with the same error. The cases: the built-in certificate with bytes of its DER changed
// throughout, cut short or followed by more, its public key's point moved off the curve (the
// parse then succeeds with no key), and texts that hold no certificate.
TEST(TamperHelpersTest, TheStartUpCheckRefusesExactlyWhatTheParseRefuses) {
  const std::string der = derOf(BuiltinIntermediatePEM());
  ASSERT_GT(der.size(), 200u);
  std::vector<std::pair<std::string, std::string>> cases;  // (what, PEM text)
  cases.emplace_back("the built-in", std::string(BuiltinIntermediatePEM()));
  // Takes every third byte and flips its lowest and then its highest bit, so a DER of 600 bytes
  // would give 200 positions and 400 cases. In a length byte the high bit switches between the
  // short and the long form, which shifts everything after it.
  for (std::size_t i = 0; i < der.size(); i += 3) {
    for (unsigned char flip : {0x01, 0x80}) {
      std::string changed = der;
      changed[i] = static_cast<char>(changed[i] ^ flip);
      cases.emplace_back("byte " + std::to_string(i) + " ^ " + std::to_string(flip), pemOf(changed));
    }
  }
  // The cuts range from a lone first byte to a certificate that lacks only its last one.
  for (std::size_t n : {std::size_t{1}, std::size_t{4}, der.size() / 2, der.size() - 1})
    cases.emplace_back("first " + std::to_string(n) + " bytes", pemOf(der.substr(0, n)));
  // The certificate itself still decodes here. The parse refuses it because the decoder stops one
  // byte before the end of the block.
  cases.emplace_back("one byte more", pemOf(der + '\0'));
  // The subject public key: an uncompressed P-256 point, 0x04 and two 32-byte coordinates.
  const auto point = der.find(std::string("\x03\x42\x00\x04", 4));
  // The pattern is the header of a DER bit string: tag 0x03, then length 0x42 = 66 for one byte of
  // unused-bit count and the 65 bytes of the point, whose first byte is the 0x04.
  ASSERT_NE(point, std::string::npos);
  std::string offCurve = der;
  // The first coordinate starts at point + 4, so adding 31 reaches its last byte. Flipping the
  // lowest bit there changes the coordinate by one and leaves every DER length as it was.
  offCurve[point + 4 + 31] = static_cast<char>(offCurve[point + 4 + 31] ^ 0x01);
  cases.emplace_back("point off the curve", pemOf(offCurve));
  cases.emplace_back("no PEM", "no pem");
  cases.emplace_back("no DER", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");

  int accepted = 0;
  for (const auto& [what, pem] : cases) {
    SCOPED_TRACE(what);
    auto parsed = ParseX509Certificate(pem);
    auto checked = CheckX509Certificate(pem);
    // Stops the test on a disagreement, since the lines below read the error or the certificate of
    // both results by the outcome of one.
    ASSERT_EQ(checked.has_value(), parsed.has_value());
    if (!parsed) {
      EXPECT_EQ(checked.error().text(), parsed.error().text());
      continue;
    }
    // Counted so that the bounds after the loop can show that both outcomes occurred; agreement on
    // refusals alone would say little about accepted certificates.
    ++accepted;
    if (what == "point off the curve") {
      EXPECT_EQ(X509_get0_pubkey(parsed->get()), nullptr);
    } else if (what == "the built-in") {
      EXPECT_NE(X509_get0_pubkey(parsed->get()), nullptr);
    }
  }
  // Changes the parse lets pass (inside names, dates, the signature) and the ones it refuses.
  EXPECT_GT(accepted, 10);
  EXPECT_LT(accepted, static_cast<int>(cases.size()) - 10);
  // The fixture's SetUp covers ParseBuiltinIntermediate; this covers the start-up variant on the
  // same certificate.
  EXPECT_TRUE(CheckBuiltinIntermediate().has_value());
}

}  // namespace
}  // namespace tess::erx
