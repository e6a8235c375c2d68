// The eprescription and covid-cert commands through the real binary against the fake platform,
// with the ENABLE_EPRESCRIPTION and ENABLE_COVID_CERTIFICATE switches on: what they send, print
// and write.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "covidcert/cose/cose.hpp"
#include "erx/chmed.hpp"
#include "tests/e2e/medical_fixture.hpp"
#include "tests/e2e/process.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::Recorded;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs `cmd` through the shell and returns what it wrote to standard output. The exit status is
// not looked at: a tool that fails or is not installed gives whatever it printed, often nothing,
// so it is the caller's check of the text that fails. `cmd` is not quoted here; callers put the
// quotes around their paths.
std::string shell(const std::string& cmd) {
  std::string out;
  // The redirection is appended to the text, so it applies to the last command in `cmd`; tool
  // messages stay out of the test's own output.
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Runs the commands against the fixture's platform, which is started afresh for each test. `run`
// puts the shared flags and environment around a command. `createLink` builds on it and signs
// rx-1, which uses the id up: a later signing of rx-1 in the same test is refused.
class MedicalCommands : public MedicalFixture {
 protected:
  void SetUp() override { setUpPlatform("tess-e2e-med"); }
  // The environment of a run: both switches on, and the time zone fixed so that printed times do
  // not depend on the machine.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{{"ENABLE_EPRESCRIPTION", "1"}, {"ENABLE_COVID_CERTIFICATE", "true"},
                                         {"TZ", "UTC"}};
    // Assigned by key, so an extra entry replaces a default of the same name; an insert would keep
    // the default.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // The shared flags and the credentials come before the command and its arguments. Both APIs are
  // the one fake server, the partner network under "/zuv", so the path of a recorded request tells
  // which API was called. `auth` replaces the API key as a whole, for example by a token.
  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> extraEnv = {},
                    std::vector<std::string> auth = {"--api-key", "key-123"}) {
    std::vector<std::string> all{"--api", fake.URL(), "--zuv-api", fake.URL() + "/zuv"};
    all.insert(all.end(), auth.begin(), auth.end());
    all.insert(all.end(), args.begin(), args.end());
    return RunTessellarium(all, env(std::move(extraEnv)));
  }

  // The signed link of rx.txt.
  std::string createLink() {
    // With "-o -" the link goes to standard output, so `r.out` is the link itself. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value; after a failure
    // the test goes on with what was printed.
    auto r = run({"eprescription", "create", "-f", "data", "-o", "-", path("rx.txt")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  }
};

TEST_F(MedicalCommands, CreateWritesTheSignedLinkOfTheTrimmedText) {
  const std::string link = createLink();
  // The signer is query-escaped; no line break follows the link.
  const std::string tail = "/#" + chmed + "&i=Dr.+Jane+Doe+%26+Partner&t=1700000000&s=";
  // The search starts at "/#", which leaves the address before it open, and ends at "&s=", since
  // the signature after it is not known in advance.
  const auto at = link.find(tail);
  ASSERT_NE(at, std::string::npos) << link;
  EXPECT_EQ(link.find('\n'), std::string::npos);
  // The platform signed the hash of the text without its line break, under the id.
  EXPECT_EQ(medical.SignedHashes().at("rx-1"), erx::PrescriptionHash(chmed));
  auto sent = fake.Requests("POST", "/eprescription/sign/rx-1");
  ASSERT_EQ(sent.size(), 1u);
  // An API key is sent bare, without a scheme in front; a token gets one, as the `--oauth` case of
  // the event operations shows.
  EXPECT_EQ(sent[0].Header("Authorization"), "key-123");

  // A second signing of the same id.
  auto again = run({"eprescription", "create", "-f", "data", path("rx.txt")});
  EXPECT_EQ(again.status, 1);
  // Both streams are searched, so the check does not depend on which of them carries the error.
  EXPECT_THAT(again.out + again.err, HasSubstr("prescription_already_exists"));
  EXPECT_THAT(again.out + again.err, HasSubstr("prescription with given ID already exists"));
}

// No `-f` is given, so this also pins the QR code as the default format. The code is read back by
// the external tool zbarimg; without it the decoded text is empty and the test fails.
TEST_F(MedicalCommands, CreateQRCodeDecodesToTheLink) {
  auto r = run({"eprescription", "create", "--size", "300", "-o", path("rx300.png"), path("rx.txt")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string png = ReadFile(path("rx300.png"));
  EXPECT_EQ(pngWidth(png), 300u);
  const std::string decoded = shell("zbarimg -q --raw '" + path("rx300.png") + "'");
  EXPECT_THAT(decoded, HasSubstr("/#" + chmed + "&i=Dr.+Jane+Doe+%26+Partner&t=1700000000&s="));

  // Without a size the code is 600 pixels; a bad format fails before anything is signed.
  std::ofstream(path("rx2.txt")) << *erx::EncodeCHMED16A1(Json::object({{"Id", "rx-2"}}));
  // A second prescription is needed here: rx-1 was signed by the first run and would be refused.
  r = run({"eprescription", "create", "-o", path("rx600.png"), path("rx2.txt")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pngWidth(ReadFile(path("rx600.png"))), 600u);
  // rx-2 was signed just above, so the count of zero below would fail without clearing the record
  // first.
  fake.ClearRequests();
  r = run({"eprescription", "create", "-f", "QRCode", "-o", path("bad.png"), path("rx2.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out + r.err, HasSubstr("no valid outputFormat given"));
  EXPECT_FALSE(fs::exists(path("bad.png")));
  EXPECT_EQ(fake.Count("POST", "/eprescription/sign/rx-2"), 0u);
}

TEST_F(MedicalCommands, VerifyPrintsTheStateWithTabs) {
  const std::string link = createLink();
  Json create = rxEvent("ev-1", "create", "2023-11-14T22:13:20Z");
  // `rxEvent` sets no hash, so the hash the platform signed is added to the create event by hand,
  // matching the text the link carries.
  create["prescription_hash"] = medical.SignedHashes().at("rx-1");
  Json revoke = rxEvent("ev-2", "revoke", "2023-11-15T08:00:00Z");
  storeRxLog(fake, medical, {create, revoke}, "3");
  // The platform's detail agrees with the stored log: two events, and the same version "3".
  medical.details["rx-1"] = {{"events", Json::array({Json::object(), Json::object()})},
                             {"data", Json::object()}, {"last_event_hash", ""}, {"version", "3"}};

  auto r = run({"eprescription", "verify", link});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, StartsWith("{\n\t\"prescription_id\": \"rx-1\",\n\t\"issued_at\": \"2023-11-14T22:13:20Z\",\n"
                                "\t\"issued_by\": \"Dr. Jane Doe \\u0026 Partner\",\n\t\"valid\": true,\n\t\"revoked\": true,"));
  auto out = Json::parse(r.out);
  EXPECT_EQ(out["revoked_at"], "2023-11-15T08:00:00Z");
  EXPECT_EQ(out["dispensed"], false);
  EXPECT_EQ(out["events"].size(), 2u);
  EXPECT_EQ(out["tampering_detection_result"]["prescription_url_valid"], true);
  EXPECT_EQ(out["tampering_detection_result"]["prescription_hash_check_passed"], true);
  // The state ends with a line break, unlike the link that `create` prints.
  EXPECT_EQ(r.out.back(), '\n');
  // The detail came from the partner network; with --epdg from the main API.
  EXPECT_EQ(fake.Count("GET", "/zuv/eprescription/rx-1"), 1u);
  // This zero also prepares the next check: the single request counted after the `--epdg` run can
  // only come from that run.
  EXPECT_EQ(fake.Count("GET", "/eprescription/rx-1"), 0u);
  r = run({"eprescription", "verify", "--epdg", link});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(fake.Count("GET", "/eprescription/rx-1"), 1u);

  // A link whose signer was changed after signing is not valid.
  std::string forged = link;
  // Six characters are replaced by six others, and the signature after "&s=" stays as it was, so
  // it no longer fits the signer's name.
  forged.replace(forged.find("&i=Dr."), 6, "&i=Mr.");
  r = run({"eprescription", "verify", forged});
  // A link that does not check out is a result, not a failure: the status stays 0 and the output
  // says so. Storage that cannot be read, below, gives status 1.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Json::parse(r.out)["valid"], false) << r.out;
  EXPECT_EQ(Json::parse(r.out)["tampering_detection_result"]["prescription_url_valid"], false) << r.out;

  // A log the storage refuses never shows an untouched prescription.
  medical.storageStatus = 403;
  r = run({"eprescription", "verify", link});
  EXPECT_EQ(r.status, 1) << r.out;
  // Searched as plain text, because the output of a failed run need not be JSON.
  EXPECT_EQ(r.out.find("\"valid\": true"), std::string::npos);
  // So is a log the storage lost while the platform reports an event chain.
  medical.storageStatus.reset();
  // The storage status was reset first; otherwise the refusal, not the lost log, would be what
  // makes this run fail.
  medical.logs.erase("rx-1");
  // The detail now names a last event while the storage has no log, and this contradiction must
  // end the command.
  medical.details["rx-1"]["last_event_hash"] = "0x" + std::string(64, 'c');
  r = run({"eprescription", "verify", link});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("\"valid\": true"), std::string::npos);
  // The link (it carries the medication) stays out of the program's messages.
  EXPECT_EQ((r.out + r.err).find(chmed), std::string::npos);
}

// The operations take the prescription's id, so no link is created. The log is stored at version
// "7", and finding that value in If-Match shows that the command read the storage before it sent
// the operation.
TEST_F(MedicalCommands, EventOperationsSendTheStorageVersion) {
  storeRxLog(fake, medical, {rxEvent("ev-1", "create", "2023-11-14T22:13:20Z")}, "7");

  auto r = run({"eprescription", "revoke", "rx-1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto sent = fake.Requests("POST", "/zuv/eprescription/revoke/rx-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("If-Match"), "7");

  // --oauth: the main API, and the token as "Bearer oauth:<token>".
  r = run({"eprescription", "cancel", "--oauth", "rx-1", "ev-1"}, {}, {"--token", "tok-9"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  sent = fake.Requests("POST", "/eprescription/cancel/rx-1/event/ev-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer oauth:tok-9");
  EXPECT_EQ(sent[0].Header("If-Match"), "7");

  // --oauth with an API key: the key as it is.
  r = run({"eprescription", "revoke", "--oauth", "rx-1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  sent = fake.Requests("POST", "/eprescription/revoke/rx-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "key-123");

  // Two medicines in the order given, with the substitute; a full dispense has no body.
  r = run({"eprescription", "dispense", "--medicine", "7680123:2:2", "--medicine", "7680456:1:3", "--substitute",
           "sub-1", "rx-1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run({"eprescription", "dispense", "--force", "rx-1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  sent = fake.Requests("POST", "/zuv/eprescription/dispense/rx-1");
  // Both dispenses went to the same path and are read together in the order sent: index 0 has the
  // medicines, index 1 is the full dispense.
  ASSERT_EQ(sent.size(), 2u);
  // An entry reads id:amount:type, so "7680123:2:2" becomes amount 2 and type 2, and "7680456:1:3"
  // amount 1 and type 3. The one substitute is copied into both. Comparing parsed JSON ignores
  // spacing and member order but keeps the order of the list.
  EXPECT_EQ(Json::parse(sent[0].body),
            Json::parse(R"([{"id":"7680123","amount":2,"substitute":"sub-1","substitute_id_type":2},)"
                        R"({"id":"7680456","amount":1,"substitute":"sub-1","substitute_id_type":3}])"));
  // The parameter is sent even when the flag is not given, as an explicit "false".
  EXPECT_EQ(sent[0].Param("force"), "false");
  EXPECT_EQ(sent[1].body, "");
  EXPECT_FALSE(sent[1].HasHeader("Content-Type"));
  EXPECT_EQ(sent[1].Param("force"), "true");

  // lock and unlock reach the platform with the reason and the version.
  r = run({"eprescription", "lock", "--reason", "checking dosage", "rx-1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run({"eprescription", "unlock", "--reason", "dosage fine", "rx-1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  sent = fake.Requests("POST", "/zuv/eprescription/lock/rx-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["reason"], "checking dosage");
  EXPECT_EQ(sent[0].Header("If-Match"), "7");
  sent = fake.Requests("POST", "/zuv/eprescription/unlock/rx-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["reason"], "dosage fine");
  // The reasons are medical information and stay out of the logs.
  EXPECT_EQ((r.out + r.err).find("dosage"), std::string::npos);

  // A log the storage refuses counts as version "0".
  medical.storageStatus = 403;
  // The test began with a revoke to this same path at version "7"; without clearing, index 0 below
  // would be that one.
  fake.ClearRequests();
  r = run({"eprescription", "revoke", "rx-1"});
  // The same refusal that makes `verify` fail does not stop an operation.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // `at` throws when no request was recorded, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(fake.Requests("POST", "/zuv/eprescription/revoke/rx-1").at(0).Header("If-Match"), "0");
}

TEST_F(MedicalCommands, EventOperationFailures) {
  medical.failing["cancel"] = 409;
  auto r = run({"eprescription", "cancel", "rx-1", "ev-1"});
  EXPECT_EQ(r.status, 1);
  // The error is printed as JSON on standard output. The check includes the space after the colon,
  // so it also depends on the layout.
  EXPECT_THAT(r.out, HasSubstr("\"error_code\": \"event_cancelled\""));
  EXPECT_THAT(r.out, HasSubstr("Event was already canceled"));
  medical.failing["cancel"] = 404;
  r = run({"eprescription", "cancel", "rx-1", "ev-1"});
  EXPECT_THAT(r.out, HasSubstr("There is no event with matching ID"));

  // The last `cancel` in this test must succeed, so the forced failure is taken away here.
  medical.failing.erase("cancel");

  // Bad medicine entries fail before anything is sent.
  struct Case {
    // The message is looked for in raw JSON output, where quotes are escaped; hence the
    // backslashes in the first case.
    std::string entry, message;
  };
  // Each entry breaks one thing: the type is left out, the amount is no number, the type is no
  // number, or the type is a number that is not accepted, where 2 and 3 are.
  for (const auto& c : std::vector<Case>{{"7680123:2", "expected medicine in format \\\"medicine:amount\\\""},
                                         {"7680123:two:2", "unable to parse medicine format"},
                                         {"7680123:2:x", "unable to parse medicine type from medicine format"},
                                         {"7680123:2:1", "invalid medicine ID type"}}) {
    SCOPED_TRACE(c.entry);
    fake.ClearRequests();
    r = run({"eprescription", "dispense", "--medicine", c.entry, "rx-1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("wrong_medicine_format"));
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_EQ(fake.Count("POST", "/zuv/eprescription/dispense/rx-1"), 0u);
  }

  // Ids go into the paths as single escaped segments.
  fake.ClearRequests();
  // Unescaped, the slash would split the id into two path segments and the question mark would
  // start a query. The id must be escaped both when the log is read and when the event is
  // cancelled.
  r = run({"eprescription", "cancel", "rx/1", "ev?1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(fake.Count("GET", "/erx/bucket/eprescription/document/rx%2F1"), 1u);
  EXPECT_EQ(fake.Count("POST", "/zuv/eprescription/cancel/rx%2F1/event/ev%3F1"), 1u);

  // An empty id is refused before anything is sent.
  fake.ClearRequests();
  r = run({"eprescription", "revoke", ""});
  EXPECT_EQ(r.status, 1);
  // Looks through the recorded requests instead of counting one route, since an empty id would
  // change the path. Other requests, such as one for the configuration, are allowed.
  for (const auto& req : fake.Requests()) EXPECT_EQ(req.path.find("/revoke"), std::string::npos) << req.path;
}

// Checks the COSE_Sign1 inside a raw certificate against the fake's COVID key.
void expectSignedByFake(const std::string& raw, const std::string& keyPEM, const std::string& kidHex) {
  auto msg = covidcert::cose::ParseSign1(inflate(raw));
  ASSERT_TRUE(msg.has_value()) << msg.error().text();
  // An ES256 signature in COSE is r followed by s, 32 bytes each. The split at byte 32 below reads
  // out of bounds on anything shorter, so this has to be an ASSERT.
  ASSERT_EQ(msg->signature.size(), 64u);
  std::string kid;
  // Two hex digits make one byte: "4a1f" becomes the bytes 0x4a and 0x1f.
  for (std::size_t i = 0; i < kidHex.size(); i += 2) kid += static_cast<char>(std::stoi(kidHex.substr(i, 2), nullptr, 16));
  EXPECT_EQ(msg->unprotected.Member(covidcert::cose::kHeaderKeyID)->bytes, kid);
  // The signature covers this structure of protected header and payload, not the message as it is
  // sent. The key id in the unprotected header is outside it, which is why it is compared
  // separately.
  auto sigStructure = covidcert::cose::SigStructure(msg->protectedHeader, msg->payload);
  ASSERT_TRUE(sigStructure.has_value());
  unsigned char d[32];
  unsigned n = 0;
  EVP_Digest(sigStructure->data(), sigStructure->size(), d, &n, EVP_sha256(), nullptr);
  // The BIO reads `keyPEM` in place without copying it, so the string has to outlive the BIO; the
  // parsed key does not need either.
  BIO* bio = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  ECDSA_SIG* es = ECDSA_SIG_new();
  // `set0` hands both numbers over to `es`, so freeing `es` releases them and they must not be
  // freed on their own.
  ECDSA_SIG_set0(es, BN_bin2bn(reinterpret_cast<const unsigned char*>(msg->signature.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(msg->signature.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // OpenSSL verifies ECDSA signatures in DER form, so r and s are encoded again. As `der` starts
  // out null, the call allocates the buffer, which is returned with OPENSSL_free.
  int derLen = i2d_ECDSA_SIG(es, &der);
  EVP_PKEY_CTX* vc = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_verify_init(vc);
  // Takes the 32-byte digest, not the message. Only 1 means a match: 0 is a wrong signature and a
  // negative value an error, so a plain truth test would accept errors.
  EXPECT_EQ(EVP_PKEY_verify(vc, der, std::size_t(derLen), d, 32), 1);
  EVP_PKEY_CTX_free(vc);
  OPENSSL_free(der);
  ECDSA_SIG_free(es);
  EVP_PKEY_free(key);
}

TEST_F(MedicalCommands, CovidCertificateInTheThreeFormats) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(path("cert.json")) << vaccination().dump();
  // The client configuration call fails: covid-cert has no pre-run check.
  fake.On("GET", "/config", Answer::Status(500, "down"));

  auto r = run({"covid-cert", "--integrator-key", "int-key-1", "-f", "cwt", "-o", path("cert.cwt"), path("cert.json")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectSignedByFake(ReadFile(path("cert.cwt")), medical.CovidKeyPEM(), medical.covidKid);
  auto sent = fake.Requests("POST", "/covid/sign");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Api-Key"), "int-key-1");
  EXPECT_EQ(Json::parse(sent[0].body)["certificate_type"], "covid_vaccine");
  // The id sent for signing is the "ci" of the payload's vaccination entry.
  EXPECT_EQ(Json::parse(sent[0].body)["certificate_id"], "urn:uvci:01:CH:2987CC9617DD5593806D4285");
  // The failing configuration route was not even asked.
  EXPECT_EQ(fake.Count("GET", "/config"), 0u);

  r = run({"covid-cert", "-f", "qrcode", "--size", "400", "-o", path("cert.png"), path("cert.json")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pngWidth(ReadFile(path("cert.png"))), 400u);
  const std::string hc1 = shell("zbarimg -q --raw '" + path("cert.png") + "'");
  EXPECT_THAT(hc1, StartsWith("HC1:"));

  // The default format is the PDF, to standard output.
  std::ofstream(path("cert.pdf")).close();
  // Bypasses `run` because standard output must go to a file here. `env()` therefore has to be
  // passed explicitly: without the switch the command does not exist.
  r = RunTessellariumTo(path("cert.pdf"), {"--api", fake.URL(), "--api-key", "key-123", "covid-cert", path("cert.json")},
                        env());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = ReadFile(path("cert.pdf"));
  EXPECT_THAT(pdf, StartsWith("%PDF-"));
  // RC4 with 128-bit keys (revision 3), printable, not modifiable.
  const std::string enc = shell("qpdf --show-encryption '" + path("cert.pdf") + "'");
  // If the file were not encrypted or qpdf were missing, the text would lack these lines and the
  // checks would fail.
  EXPECT_THAT(enc, HasSubstr("R = 3\n"));
  EXPECT_THAT(enc, HasSubstr("print high resolution: allowed"));
  EXPECT_THAT(enc, HasSubstr("modify anything: not allowed"));
}

TEST_F(MedicalCommands, CovidCertificateFailures) {
  std::ofstream(path("cert.json")) << vaccination().dump();
  // A signature that is no ES256 signature fails before a certificate is built.
  medical.covidSignatureBytes = 65;
  // One byte more than the 64 of an ES256 signature.
  auto r = run({"covid-cert", "-f", "cwt", "-o", path("cert.cwt"), path("cert.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out + r.err, HasSubstr("unable to generate certificate"));
  EXPECT_FALSE(fs::exists(path("cert.cwt")));

  // A recovery certificate has no PDF layout: refused before signing.
  Json recovery = vaccination();
  // The vaccination entry is swapped for a recovery entry, so the certificate's type is the only
  // reason left to refuse it.
  recovery.erase("v");
  recovery["r"] = {{{"tg", "840539006"}, {"fr", "2021-04-01"}, {"co", "CH"}, {"is", "BAG"}, {"df", "2021-04-11"},
                    {"du", "2021-10-01"}, {"ci", "urn:uvci:01:CH:AAAA"}}};
  std::ofstream(path("rec.json")) << recovery.dump();
  fake.ClearRequests();
  // No format is given, so this asks for the PDF, the default.
  r = run({"covid-cert", "-o", path("rec.pdf"), path("rec.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out + r.err, HasSubstr("certificate type not supported"));
  EXPECT_EQ(fake.Count("POST", "/covid/sign"), 0u);

  // A bad format fails first.
  r = run({"covid-cert", "-f", "CWT", path("cert.json")});
  // Format names are case-sensitive: "cwt" is accepted above, "CWT" is not.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out + r.err, HasSubstr("no valid outputFormat given"));

  // The test mode signs nothing at the platform and warns.
  medical.covidSignatureBytes.reset();
  fake.ClearRequests();
  r = run({"covid-cert", "-f", "cwt", "-v", "-o", path("mock.cwt"), path("cert.json")},
          {{"MOCK_COVID_CERTIFICATE", "true"}, {"LOG_LEVEL", "WARN"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(fake.Count("POST", "/covid/sign"), 0u);
  EXPECT_THAT(r.out + r.err, HasSubstr("MOCK_COVID_CERTIFICATE"));
  // The mock certificate still has to inflate and parse as a signed message; its signature is not
  // compared with the platform's key.
  EXPECT_TRUE(covidcert::cose::ParseSign1(inflate(ReadFile(path("mock.cwt")))).has_value());
}

TEST_F(MedicalCommands, CovidCertificateDataOfTheWrongShapeIsAnError) {
  for (const auto& c : misshapenCertificates()) {
    SCOPED_TRACE(c.name);
    std::ofstream(path("bad.json")) << c.data.dump();
    auto r = run({"covid-cert", "-f", "cwt", "-o", path("bad.cwt"), path("bad.json")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The error names the hash calculation, a step that comes before signing, so a misshapen value
    // stops the run early.
    EXPECT_THAT(r.err, HasSubstr(std::string("unable to calculate certificate hash: ") + c.error));
    EXPECT_FALSE(fs::exists(path("bad.cwt")));
  }
  // Far beyond the limit of 512 levels. The run must end with a normal error and status 1 rather
  // than exhaust the stack.
  std::ofstream(path("deep.json")) << deeplyNestedCertificate(100000);
  auto r = run({"covid-cert", "-f", "cwt", "-o", path("deep.cwt"), path("deep.json")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("nested deeper than 512 levels"));
  EXPECT_FALSE(fs::exists(path("deep.cwt")));
  // The requests are not cleared in this test, so the zero covers every run above: none of them
  // reached the platform's signing.
  EXPECT_EQ(fake.Count("POST", "/covid/sign"), 0u);
}

TEST_F(MedicalCommands, SwitchesDecideWhetherTheCommandsExist) {
  for (const std::string value : {"", "false", "0"}) {
    SCOPED_TRACE(value);
    // Called directly because `env()` would turn both switches on; no platform address is needed
    // to refuse an unknown command.
    auto r = RunTessellarium({"eprescription", "create"}, {{"ENABLE_EPRESCRIPTION", value}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out + r.err, HasSubstr("unknown command \"eprescription\""));
    r = RunTessellarium({"covid-cert"}, {{"ENABLE_COVID_CERTIFICATE", value}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out + r.err, HasSubstr("unknown command \"covid-cert\""));
  }
  // "yes" is not an accepted switch value. Even `help` fails on it, so the switches are read
  // before any command is carried out.
  auto r = RunTessellarium({"help"}, {{"ENABLE_EPRESCRIPTION", "yes"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Parsing ENABLE_EPRESCRIPTION .env variable: "));
  EXPECT_THAT(r.err, HasSubstr("invalid syntax"));
}

}  // namespace
}  // namespace tess::e2e
