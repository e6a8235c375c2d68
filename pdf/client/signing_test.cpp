/*
 * Runs the signing flow end to end against a local fake platform and has the external pdfsig tool
 * judge the PDFs. The suite prepares three documents once; each test gets its own server, test
 * PKI, fake clock and client facade, and builds fresh AddSignatureDocument values over the shared
 * bytes. A test scripts or seeds the platform, signs through the facade, then checks the recorded
 * requests, the error codes and the signed bytes. Tests that read the log swap the process-wide
 * default logger for a string writer and must put it back.
 */
#include "pdf/client/signing.hpp"

#include <gtest/gtest.h>

#include "pdf/client/tslm_client.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/testutil_test.hpp"
#include "servicekit/log.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/sign_platform.hpp"

namespace tess::pdf::client {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::SignPlatform;
namespace wt = writer::testing;
namespace log = servicekit::log;
using namespace std::chrono_literals;

const char* kLink = "https://archive.example.com/d/AbCdEfGhIjK";
const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Documents prepared once (signature pages appended) for the whole suite.
class SigningTest : public ::testing::Test {
 protected:
  // Runs once, as the prepared bytes are the same for every test. They are held as const strings
  // behind shared pointers, so no test can change them for the next.
  static void SetUpTestSuite() {
    prepared_ = new std::vector<std::shared_ptr<const std::string>>();
    for (int i = 1; i <= 3; ++i) {
      model::DocumentOptions o;
      o.SignaturePlacement = model::SignaturePlacementAdditionalPage;
      o.SignatureCount = 2;
      o.DigitalArchiveOptions.Uri = kLink;
      o.DigitalArchiveOptions.EncryptionKey = kKey;
      auto p = writer::PrepareForSigning(Context::Background(),
                                         std::make_shared<const std::string>(wt::samplePdf(i, fmt::format("Doc {}", i))), o);
      // Stops at the first document that can't be prepared, leaving prepared_ shorter than the
      // three entries that documents() counts on.
      ASSERT_TRUE(p) << p.error().text();
      prepared_->push_back(std::make_shared<const std::string>(p->data));
    }
  }
  static void TearDownTestSuite() {
    delete prepared_;
    prepared_ = nullptr;
  }

  void SetUp() override {
    // The server has to run before the clients are built, because their base URL comes from
    // fake.URL().
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    auto pki = fakeplatform::TestPKI::Make();
    ASSERT_TRUE(pki) << pki.error().text();
    sign = std::make_unique<SignPlatform>(*pki);
    sign->Install(fake);
    // Gives the context a trace, which the legal weight test compares with the trace inside the
    // returned error.
    ctx = *servicekit::tracing::UpdateTraceContext(Context::Background());
    // The facade and its API client use the same fake clock, so the waits between polls move test
    // time forward and don't hold up the run.
    facade = NewTslmClient(apiClient(fake.URL()), clock);
  }
  void TearDown() override { fake.Stop(); }

  // The client keeps a pointer to the clock member. The base is a parameter so that a test can
  // point a client at a path below the server, as the session test does.
  api::ClientPtr apiClient(const std::string& base) {
    return api::NewClient(nullptr, base, "api-key-1", {.clock = &clock});
  }

  // n may be at most 3, the number of prepared documents; the index is not checked.
  std::vector<AddSignatureDocument> documents(std::size_t n = 3) const {
    std::vector<AddSignatureDocument> out;
    for (std::size_t i = 0; i < n; ++i) {
      AddSignatureDocument d;
      d.ID = fmt::format("file-{}", i + 1);
      d.DocumentID = fmt::format("doc-{}", i + 1);
      d.FileName = fmt::format("doc-{}.pdf", i + 1);
      // The first document has no URL and only the second has a collection, so one request shows
      // both optional fields present and absent.
      d.URL = i == 0 ? "" : fmt::format("https://archive.example/{}", i + 1);
      d.Content = (*prepared_)[i];
      if (i == 1) d.CollectionID = 42;
      out.push_back(std::move(d));
    }
    return out;
  }

  // The default weight is "standard", which reaches the platform as "ses"; the expected queries
  // rely on that.
  static model::SignatureOptions signer(std::string weight = "standard") {
    model::SignatureOptions o;
    o.Name = "Alice Signer";
    o.LegalWeight = std::move(weight);
    o.Jurisdiction = "zertes";
    o.AddDate = true;
    o.SignedAt = *Time::Parse("2001-02-03T04:05:06Z");  // replaced by the flow
    return o;
  }

  // pdfsig's verdict on one signed document.
  struct Verdict {
    int signatures = 0, valid = 0;
    std::string out;
  };
  Verdict pdfsig(const std::string& pdf) {
    // A new number for each call keeps an earlier output from being overwritten within a test.
    auto path = dir / fmt::format("signed-{}.pdf", ++written);
    wt::writeFile(path, pdf);
    Verdict v;
    v.out = wt::run("pdfsig " + wt::q(path)).out;
    // The two counts are kept apart, so a signature that is there but not valid shows up as 1
    // against 0.
    for (auto at = v.out.find("Signature #"); at != std::string::npos; at = v.out.find("Signature #", at + 1)) ++v.signatures;
    for (auto at = v.out.find("Signature is Valid."); at != std::string::npos;
         at = v.out.find("Signature is Valid.", at + 1))
      ++v.valid;
    return v;
  }
  static bool hasDss(const std::string& pdf) {
    // A document that can't be opened also counts as having no security store.
    auto r = reader::CreatePdfReader(pdf);
    return r && r->qpdf().getRoot().getKey("/DSS").isDictionary();
  }

  static inline std::vector<std::shared_ptr<const std::string>>* prepared_ = nullptr;
  wt::TempDir dir;
  int written = 0;
  FakePlatform fake;
  std::unique_ptr<SignPlatform> sign;
  // Starts with nanoseconds, so that the cut to whole microseconds shows in signed_at. Declared
  // before the facade, it is destroyed after the client that points to it.
  FakeClock clock{Time::Parse("2026-06-01T12:00:00.123456789Z")->Sys()};
  Context ctx;
  TslmClientPtr facade;
};

// The main path for a new signing: three documents, one lookup, one POST, and polling until
// success.
TEST_F(SigningTest, SeveralDocumentsShareOneSignRequestAndEachCarriesItsOwnSignature) {
  auto docs = documents();
  std::vector<std::string> seen;
  auto out = std::make_shared<log::StringWriter>();
  // Debug level, so that the check that no secret is logged covers the most detailed output.
  log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
  auto got = facade->SignDocuments(ctx, docs, "signer-token-1", signer(),
                                   [&](const model::FileSignResponse& r) { seen.push_back(r.Status); });
  // Reset before the first ASSERT, which leaves the test on failure and would otherwise keep this
  // logger for the tests that follow.
  log::ResetDefault();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  // Three statuses and, further down, three status calls: the handler is told about the unfinished
  // answers too, not just the last.
  EXPECT_EQ(seen, (std::vector<std::string>{"pending", "pending", "success"}));

  // One look-up of existing signatures and one sign request carrying every document.
  auto lookups = fake.Requests("GET", "/signature");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Param("file_ids"), "file-1,file-2,file-3");
  auto posts = fake.Requests("POST", "/file/sign");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].query, "jurisdiction=zertes&legal_weight=ses");
  EXPECT_EQ(posts[0].Header("Tessellarium-Signer-Token"), "signer-token-1");
  Json body = *posts[0].BodyJSON();
  ASSERT_EQ(body.size(), 3u);
  std::set<std::string> digests;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Json& r = body[i];
    EXPECT_EQ(r["id"], fmt::format("file-{}", i + 1));
    EXPECT_EQ(r["document_id"], fmt::format("doc-{}", i + 1));
    EXPECT_EQ(r["name"], fmt::format("doc-{}.pdf", i + 1));
    EXPECT_EQ(r.contains("url"), i != 0) << "an empty URL is left out";
    EXPECT_EQ(r.contains("collection_id"), i == 1);
    EXPECT_EQ(r["signed_at"], "2026-06-01T12:00:00.123456Z") << "now, in whole microseconds";
    ASSERT_EQ(r["hashes"].size(), 2u);
    EXPECT_EQ(r["hashes"][0]["source"], "pades");
    EXPECT_EQ(r["hashes"][0]["algorithm"], "SHA-512");
    // "0x" and 128 hex digits for the 64 bytes of SHA-512; below, 2 + 64 = 66 for the 32 bytes of
    // SHA-256.
    EXPECT_EQ(r["hashes"][0]["value"].get<std::string>().size(), 130u);
    EXPECT_EQ(r["hashes"][1]["algorithm"], "SHA-256");
    EXPECT_EQ(r["hashes"][1]["value"].get<std::string>().size(), 66u);
    digests.insert(r["hashes"][1]["value"].get<std::string>());
    // The flow records the same digests in the document's metadata.
    EXPECT_EQ(docs[i].Metadata().Hashes.GetHash("SHA-256", "pades"), r["hashes"][1]["value"]);

    ASSERT_TRUE(docs[i].SignedContent);
    // Signing appends to the file: the prepared bytes must remain as an unchanged prefix.
    EXPECT_EQ(docs[i].SignedContent->substr(0, docs[i].Content->size()), *docs[i].Content);
    auto v = pdfsig(*docs[i].SignedContent);
    EXPECT_EQ(v.signatures, 1) << v.out;
    EXPECT_EQ(v.valid, 1) << v.out;
    EXPECT_FALSE(hasDss(*docs[i].SignedContent)) << "no validation material came back";
  }
  // Three different digests, so no document was sent with the digest of another.
  EXPECT_EQ(digests.size(), 3u);
  EXPECT_EQ(sign->StatusCalls(), 3);
  // Time that passed on the fake clock only.
  EXPECT_EQ(clock.Slept(), std::chrono::nanoseconds(4s));
  // The platform answered by the SHA-256 digests only.
  EXPECT_NE(out->Str().find("no signatureValue for hash"), std::string::npos);
  EXPECT_NE(out->Str().find("algorithm=SHA-512"), std::string::npos);
  EXPECT_EQ(out->Str().find("signer-token-1"), std::string::npos) << "the signer token is never logged";
  EXPECT_EQ(out->Str().find("api-key-1"), std::string::npos);
}

TEST_F(SigningTest, MetadataTheCallerReadAlreadyIsTakenInsteadOfReadingTheDocumentAgain) {
  auto docs = documents(2);
  auto real = reader::ExtractTessellariumMetadataFromDocument(docs[0].Content);
  ASSERT_TRUE(real) << real.error().text();
  model::PdfMetadata known = *real;
  // Swaps the hash for a made-up value that no reading of the document would give, so its presence
  // in the request proves where it came from.
  for (auto& h : known.Hashes)
    if (h.Algorithm == model::HashAlgorithmKeccak256) h.Value = "0x" + std::string(64, 'e');
  // Only the first document gets metadata; the second still has to be read, so one request covers
  // both ways.
  docs[0].ContentMetadata = known;
  auto got = facade->SignDocuments(ctx, docs, "", signer(), nullptr);
  ASSERT_TRUE(got) << got.error().text();
  Json body = *fake.Requests("POST", "/file/sign")[0].BodyJSON();
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]["hash"], "0x" + std::string(64, 'e')) << "the caller's hashes, not the document's again";
  auto second = reader::ExtractTessellariumMetadataFromDocument(docs[1].Content);
  ASSERT_TRUE(second);
  EXPECT_EQ(body[1]["hash"], second->Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument))
      << "read from the document when the caller knows nothing";
  EXPECT_EQ(docs[0].Metadata().FileUID, real->FileUID);
  // The digests go into the flow's own copy of the metadata and join the hashes the caller gave.
  EXPECT_EQ(docs[0].Metadata().Hashes.GetHash("SHA-256", "pades").size(), 66u) << "the signing's digests are added";
  for (const auto& d : docs) EXPECT_EQ(pdfsig(*d.SignedContent).valid, 1);
}

TEST_F(SigningTest, SignaturesByTheSha512DigestWithValidationMaterial) {
  SignPlatform::Script s;
  // The platform answers by SHA-512 here, the first digest that decodeSignature tries; the test
  // above covers the step on to SHA-256.
  s.algorithm = "SHA-512";
  s.polls = {"incomplete", "success"};
  // An empty text next to a filled one: the empty one must be dropped without losing the other.
  // The certificate only serves as non-empty Base64 text.
  s.ocsps = {"", sign->PKI().SignerCertB64()};
  s.crls = {""};
  sign->SetScript(s);
  auto docs = documents(2);
  auto got = facade->SignDocuments(ctx, docs, "", signer("qes"), nullptr);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(fake.Requests("POST", "/file/sign")[0].query, "jurisdiction=zertes&legal_weight=qes");
  EXPECT_EQ(sign->StatusCalls(), 2) << "an incomplete success keeps polling";
  for (const auto& d : docs) {
    auto v = pdfsig(*d.SignedContent);
    EXPECT_EQ(v.valid, 1) << v.out;
    EXPECT_TRUE(hasDss(*d.SignedContent)) << "a non-empty OCSP text gives a document security store";
  }

  s.ocsps = {"", ""};
  s.crls = {""};
  sign->SetScript(s);
  // Without this, the signatures stored by the first signing would be found for file-1 and reused,
  // and the new script would not be asked.
  sign->ClearExisting();
  auto again = documents(1);
  ASSERT_TRUE(facade->SignDocuments(ctx, again, "", signer(), nullptr));
  EXPECT_FALSE(hasDss(*again[0].SignedContent)) << "only empty texts: no validation state";
}

// The reuse path: the newest group must win over an older one, and the result must equal the first
// signing byte for byte.
TEST_F(SigningTest, ExistingSignaturesOfTheNewestGroupAreReused) {
  // A first signing leaves its signatures on the platform.
  auto first = documents();
  ASSERT_TRUE(facade->SignDocuments(ctx, first, "", signer(), nullptr));
  // An older, unusable group must not be taken.
  for (int i = 1; i <= 3; ++i) {
    // The old entries carry the right digests but a value that can't be decoded, so choosing this
    // group would end in an error and not go unnoticed.
    sign->AddExisting(fmt::format("file-{}", i), Json{{"id", "old"},
                                                      {"signed_at", "2020-01-01T00:00:00Z"},
                                                      {"file_hash", first[i - 1].Metadata().Hashes.GetHash("SHA-256", "pades")},
                                                      {"file_id", fmt::format("file-{}", i)},
                                                      {"signature_value", "!!not base64!!"}});
  }
  // Forgets the first signing's POST, so that the count of 0 below speaks of the second call
  // alone.
  fake.ClearRequests();
  // With the clock an hour on, a new signing would carry another time and give other bytes; equal
  // documents prove that the stored time was used.
  clock.Advance(1h);

  auto out = std::make_shared<log::StringWriter>();
  log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelInfo})));
  auto second = documents();
  auto got = facade->SignDocuments(ctx, second, "", signer(), nullptr);
  log::ResetDefault();
  ASSERT_TRUE(got) << got.error().text() << "\n" << out->Str();
  EXPECT_NE(out->Str().find("Used existing signatures"), std::string::npos) << out->Str();
  EXPECT_EQ(fake.Count("POST", "/file/sign"), 0u) << "nothing is signed anew";
  for (std::size_t i = 0; i < 3; ++i) {
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole PDFs.
    EXPECT_TRUE(*second[i].SignedContent == *first[i].SignedContent)
        << "the same signing time and the same stored signature give the same document";
    EXPECT_EQ(pdfsig(*second[i].SignedContent).valid, 1);
  }
}

// The two ways in which stored signatures can fail to fit, both followed by a new signing, and
// then a broken value, which is not.
TEST_F(SigningTest, IncompleteOrMismatchedExistingSignaturesFallBackToNewSigning) {
  auto first = documents();
  // Signed once to learn real digests for the seeds; the signatures it leaves on the platform are
  // cleared before each case.
  ASSERT_TRUE(facade->SignDocuments(ctx, first, "", signer(), nullptr));
  struct Case {
    std::string name;
    std::function<void()> seed;
    std::string log;
  };
  // The first case fails on the count, 2 hashes for 3 documents, before any PDF is touched. The
  // second passes the count and fails when the first document's digests are looked up.
  const std::vector<Case> cases = {
      {"signatures for two of three files",
       [&] {
         for (int i = 1; i <= 2; ++i)
           sign->AddExisting(fmt::format("file-{}", i),
                             Json{{"signed_at", "2026-06-01T12:00:00Z"},
                                  {"file_hash", first[i - 1].Metadata().Hashes.GetHash("SHA-256", "pades")},
                                  {"signature_value", "AAAA"}});
       },
       "Got 2 signatures for 3 files"},
      {"a complete group for other digests",
       [&] {
         // Pads i with zeros to 64 digits: three distinct hashes of the right length that belong
         // to none of the documents.
         for (int i = 1; i <= 3; ++i)
           sign->AddExisting(fmt::format("file-{}", i), Json{{"signed_at", "2026-06-01T12:00:00Z"},
                                                             {"file_hash", fmt::format("0x{:064}", i)},
                                                             {"signature_value", "AAAA"}});
       },
       "Signature for sha512: 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended in a new signing, whose stored signatures would otherwise be picked up
    // here.
    sign->ClearExisting();
    c.seed();
    fake.ClearRequests();
    auto out = std::make_shared<log::StringWriter>();
    log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelInfo})));
    auto docs = documents();
    auto got = facade->SignDocuments(ctx, docs, "", signer(), nullptr);
    log::ResetDefault();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_NE(out->Str().find("Existing signatures not found, signing documents"), std::string::npos) << out->Str();
    // One request for all three documents: the fallback signs the full list, including those that
    // had a stored signature.
    EXPECT_EQ(fake.Count("POST", "/file/sign"), 1u);
    for (const auto& d : docs) EXPECT_EQ(pdfsig(*d.SignedContent).valid, 1);
  }

  // A broken value in a matching group is no reason to sign anew: the failure is reported.
  sign->ClearExisting();
  // The time is that of the first signing cut to whole seconds; the case needs the digests to
  // match at that time, or the lookup would fail first and fall back. "!!" then fails in the
  // Base64 decoding.
  for (int i = 1; i <= 3; ++i)
    sign->AddExisting(fmt::format("file-{}", i), Json{{"signed_at", "2026-06-01T12:00:00Z"},
                                                      {"file_hash", first[i - 1].Metadata().Hashes.GetHash("SHA-256", "pades")},
                                                      {"signature_value", "!!"}});
  auto docs = documents();
  fake.ClearRequests();
  auto broken = facade->SignDocuments(ctx, docs, "", signer(), nullptr);
  ASSERT_FALSE(broken);
  EXPECT_EQ(platform::errors::GetErrorCode(broken.error()), "unable_to_process_input_file");
  // The decoding error is wrapped, so the caller sees this message and code, not the decoder's.
  EXPECT_EQ(platform::errors::GetError(broken.error())->Message, "unable to sign using existing signatures");
  EXPECT_EQ(fake.Count("POST", "/file/sign"), 0u);
}

TEST_F(SigningTest, LegalWeights) {
  struct Case {
    std::string given, used;  // used "": refused
  };
  // Each accepted weight, the two spellings that turn into "ses", and three refusals: two with
  // upper case letters and one unknown word.
  for (const auto& c : std::vector<Case>{{"", "ses"},
                                         {"standard", "ses"},
                                         {"ses", "ses"},
                                         {"aes", "aes"},
                                         {"pes", "pes"},
                                         {"qes", "qes"},
                                         {"seal", "seal"},
                                         {"SES", ""},
                                         {"Standard", ""},
                                         {"eidas", ""}}) {
    SCOPED_TRACE(c.given);
    auto got = validateLegalWeight(ctx, c.given);
    if (!c.used.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.used);
      continue;
    }
    ASSERT_FALSE(got);
    auto e = platform::errors::GetError(got.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, "invalid_legal_weight");
    EXPECT_EQ(e->Message, "legal weight '" + c.given +
                              "' is not supported.  Available: standard, seal, pes, aes and qes (lower case)");
    // The error carries the trace that SetUp put into the context.
    EXPECT_EQ(e->Trace, servicekit::tracing::GetTraceContext(ctx));
  }

  fake.ClearRequests();
  auto docs = documents(1);
  EXPECT_FALSE(facade->SignDocuments(ctx, docs, "", signer("SES"), nullptr));
  // The empty list comes with an accepted weight, so the refusal is due to the list alone.
  std::vector<AddSignatureDocument> none;
  auto empty = facade->SignDocuments(ctx, none, "", signer(), nullptr);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(fake.Requests().empty()) << "refused before any platform call";
}

// Three failures in the order of the flow: reading the metadata, looking up stored signatures, and
// polling.
TEST_F(SigningTest, FailuresOfTheInputsAndOfThePoll) {
  auto docs = documents(2);
  // The broken document is the second one, so the first has been read already; the lookup must
  // still not be sent, as all metadata is loaded before it.
  docs[1].Content = std::make_shared<const std::string>("not a PDF");
  auto bad = facade->SignDocuments(ctx, docs, "", signer(), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(platform::errors::GetErrorCode(bad.error()), "unable_to_process_input_file");
  EXPECT_EQ(platform::errors::GetError(bad.error())->Message, "unable to get document metadata");
  EXPECT_EQ(fake.Count("GET", "/signature"), 0u);

  // Takes the place of the installed route; installing the sign platform again below brings the
  // working one back.
  fake.On("GET", "/signature", Answer::JSON({{"message", "down"}}, 503));
  docs = documents(1);
  auto lookup = facade->SignDocuments(ctx, docs, "", signer(), nullptr);
  ASSERT_FALSE(lookup);
  // The platform's status comes through to the caller: a failed lookup is returned as it is and
  // does not lead to a new signing.
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(lookup.error()), 503);

  sign->Install(fake);
  sign->SetScript({.polls = {"pending", "failed"}});
  docs = documents(2);
  auto failed = facade->SignDocuments(ctx, docs, "", signer(), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(platform::errors::GetError(failed.error())->Message, "unsucessfull solicitation with status failed");
  // The poll fails inside the innermost callback, before anything is embedded, so neither document
  // may have signed content.
  EXPECT_FALSE(docs[0].SignedContent);
  EXPECT_FALSE(docs[1].SignedContent);
}

// With redirects set, the call ends in the pending error by design, and the handler is the only
// way to the sign and consent URLs.
TEST_F(SigningTest, IdentificationRedirectsHandTheFirstAnswerToTheHandlerAndPollNothing) {
  sign->SetScript({.withSignURL = true});
  auto opts = signer();
  opts.FidentityRedirectURLs = {"https://app.example/ok", "https://app.example/ko"};
  // The second round passes an empty handler, which must be skipped and not called.
  for (bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler);
    std::vector<model::FileSignResponse> seen;
    auto docs = documents(2);
    model::FileStatusHandler handler;
    if (withHandler) handler = [&](const model::FileSignResponse& r) { seen.push_back(r); };
    auto got = facade->SignDocuments(ctx, docs, "", opts, handler);
    ASSERT_FALSE(got);
    auto e = platform::errors::GetError(got.error());
    ASSERT_TRUE(e) << got.error().text();
    EXPECT_EQ(e->Code, "signature_value_pending");
    EXPECT_EQ(e->Message, "Signature value not found.");
    // Two documents but one call: the handler is told once per request, not per document.
    EXPECT_EQ(seen.size(), withHandler ? 1u : 0u);
    if (withHandler) {
      EXPECT_EQ(seen[0].SignURL, fake.URL() + "/sign/" + seen[0].RequestID);
      EXPECT_EQ(seen[0].ConsentURL, "https://consent.example/c/" + seen[0].RequestID);
    }
  }
  // Zero over both rounds, while the POST count below shows that each did send its request.
  EXPECT_EQ(sign->StatusCalls(), 0);
  auto posts = fake.Requests("POST", "/file/sign");
  ASSERT_EQ(posts.size(), 2u);
  // The parameters are in alphabetical order and percent-encoded: ":" is %3A and "/" is %2F.
  EXPECT_EQ(posts[0].query,
            "failure_redirect=https%3A%2F%2Fapp.example%2Fko&jurisdiction=zertes&legal_weight=ses&"
            "success_redirect=https%3A%2F%2Fapp.example%2Fok");
}

// The same flow with a base URL that points into a session: the request must go to the session's
// signature endpoint and not to /file/sign.
TEST_F(SigningTest, AWorkflowSessionSignsThroughItsOwnEndpoints) {
  sign->InstallSession(fake, "/api/session/s-9");
  auto session = NewTslmClient(apiClient(fake.URL() + "/api/session/s-9"), clock);
  auto docs = documents(2);
  auto got = session->SignDocuments(ctx, docs, "tok", signer(), nullptr);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(fake.Count("POST", "/file/sign"), 0u);
  auto posts = fake.Requests("POST", "/api/session/s-9/signature");
  ASSERT_EQ(posts.size(), 1u);
  // Still one request for the whole list, with an entry for each document.
  EXPECT_EQ(posts[0].BodyJSON()->size(), 2u);
  for (const auto& d : docs) EXPECT_EQ(pdfsig(*d.SignedContent).valid, 1);
}

// Embeds a ready signature value without asking the platform, which works only if the value was
// made for exactly the bytes that get reserved.
TEST_F(SigningTest, AddSignatureDirectEmbedsExactlyTheGivenValue) {
  auto docs = documents(1);
  std::string cms;
  // A value made for this very document: prepare once to learn its digest (same signing time).
  auto opts = signer();
  // A fixed time used for both the preparation and the signing; with two different times the
  // digests would differ and the value would not verify.
  opts.SignedAt = *Time::Parse("2026-06-01T12:00:00Z");
  auto prep = writer::AddPdfSignaturePrepare(ctx, docs[0].Content, docs[0].SignaturePosition, opts);
  ASSERT_TRUE(prep);
  // Signs the SHA-256 digest of the trial reservation, which stands for the one AddSignatureDirect
  // makes itself.
  auto value = sign->PKI().SignDigest(prep->hashes.GetHash("SHA-256", "pades"));
  ASSERT_TRUE(value);
  auto got = facade->AddSignatureDirect(ctx, docs[0], opts, crypt::Base64StdEncode(*value));
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->SignedContent);
  // The value is written into the PDF as hex text, so its encoding can be searched for directly.
  EXPECT_NE(got->SignedContent->find(crypt::HexEncode(*value)), std::string::npos);
  EXPECT_EQ(pdfsig(*got->SignedContent).valid, 1);
  EXPECT_FALSE(hasDss(*got->SignedContent));
  EXPECT_FALSE(docs[0].SignedContent) << "the caller's document is not changed";
  // The value is handed in, so not even the lookup of stored signatures is made.
  EXPECT_TRUE(fake.Requests().empty());

  EXPECT_FALSE(facade->AddSignatureDirect(ctx, docs[0], opts, "not base64!"));
}

// A round trip through the facade's archive calls: what was stored under a link must come back
// unchanged through that link alone.
TEST_F(SigningTest, TheFacadeStoresAndFetchesArchivedDocuments) {
  fakeplatform::ArchiveStore archive;
  archive.Install(fake);
  auto keys = crypt::GenerateDigitalArchiveEncryptionKeys("");
  ASSERT_TRUE(keys);
  // The key follows the "#" of the link, so storing and fetching both take it from there and need
  // no separate key argument.
  const std::string link = fake.URL() + "/AbCdEfGhIjK#" + crypt::Base64URLEncode(keys->EncryptionKey);
  const model::DocumentStore store{.DownloadBaseUrl = archive.DownloadBaseURL(), .StoreBaseUrl = archive.StoreBaseURL()};
  auto stored = facade->StoreDocument(ctx, store, std::nullopt, *(*prepared_)[0], "", link, "", "");
  ASSERT_TRUE(stored) << stored.error().text();
  auto docsStored = archive.Documents();
  ASSERT_EQ(docsStored.size(), 1u);
  EXPECT_EQ(archive.ShortLinks().count("AbCdEfGhIjK"), 1u) << "a new document gets its short link";
  auto fetched = facade->FetchDocument(ctx, link, "");
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->content, *(*prepared_)[0]);
  // The archive is a local and is destroyed before TearDown runs, so the server has to stop here;
  // TearDown's own Stop then comes second.
  fake.Stop();  // the archive's routes end with the server
}

}  // namespace
}  // namespace tess::pdf::client
