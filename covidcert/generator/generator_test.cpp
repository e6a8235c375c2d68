#include "covidcert/generator/generator.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "covidcert/base45/base45.hpp"
#include "covidcert/cose/cose.hpp"
#include "covidcert/testutil_test.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::covidcert::generator {
namespace {

namespace fs = std::filesystem;
using testutil::hex;
using testutil::unhex;

// Every dose carries the same "ci", because issuing refuses a group whose identifiers differ.
nlohmann::json dose(int dn, int sd) {
  return {{"tg", "840539006"}, {"vp", "1119349007"}, {"mp", "EU/1/20/1528"}, {"ma", "ORG-100030215"},
          {"dn", dn},          {"sd", sd},           {"dt", "2021-04-21"},   {"co", "CH"},
          {"is", "Bundesamt fur Gesundheit (BAG)"}, {"ci", "urn:uvci:01:CH:2987CC9617DD5593806D4285"}};
}

// The expiry has a fraction and a time zone offset so that the conversion to whole UTC seconds is
// exercised too. The series length is at least two: one dose gives 1 of 2, three give 1 of 3 to 3
// of 3.
nlohmann::json vaccination(int doses) {
  nlohmann::json d = {{"ver", "1.0.0"},
                      {"nam", {{"fn", "Muster"}, {"gn", "Hans"}, {"fnt", "MUSTER"}, {"gnt", "HANS"}}},
                      {"dob", "1979-04-14"},
                      {"exp", "2022-05-01T10:00:00.5+02:00"}};
  d["v"] = nlohmann::json::array();
  for (int i = 1; i <= doses; ++i) d["v"].push_back(dose(i, std::max(doses, 2)));
  return d;
}

// The output buffer is fixed at 64 KiB. A longer message would make uncompress report an error,
// which fails the expectation here.
std::string inflate(const std::string& z) {
  std::string out(64 * 1024, '\0');
  uLongf n = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()),
            Z_OK);
  out.resize(n);
  return out;
}

// Returns what the command writes to standard output and drops its error output. A tool that is
// not installed therefore gives empty text, and the caller's comparison fails.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The generator holds a pointer to clock, so clock is declared before gen: members are built in
// this order and destroyed in reverse. Tests steer the signer through answer and signError, or
// replace it outright.
struct Issuing : ::testing::Test {
  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
  std::unique_ptr<PDFGenerator> gen = NewPDFGenerator(GeneratorOptions{&clock, {}});
  std::vector<SignRequest> requests;
  // These 128 digits decode to 64 bytes, which is enough to pass the length check although it is
  // no real signature of the hash.
  CovidSignature answer{std::string(128, 'a'), "6457", false};
  std::optional<Err> signError;
  Signer signer = [this](const Context&, const SignRequest& r) -> Result<CovidSignature> {
    // The request is recorded before a failure is returned, so a refused call counts as well.
    requests.push_back(r);
    if (signError) return fail(*signError);
    return answer;
  };
  fs::path dir;

  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's directory.
    dir = fs::temp_directory_path() /
          ("covidcert-gen-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result<std::string> issue(const std::string& input, std::string_view format, int qrSize = 0) {
    // Issuing reads its stream to the end, so every call gets a new one.
    std::istringstream in(input);
    return IssueCertificate(Context::Background(), *gen, signer, in, format, qrSize);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

// Each case breaks one thing and names the exact error, prefix included, which also shows the step
// that refused it.
TEST_F(Issuing, RefusesBadInputBeforeSigning) {
  struct Case {
    std::string what;
    std::string input;
    std::string format;
    int qrSize;
    std::string error;
  } cases[] = {
      {"format CWT", vaccination(1).dump(), "CWT", 0, "no valid outputFormat given"},
      {"format png", vaccination(1).dump(), "png", 0, "no valid outputFormat given"},
      {"qr size", vaccination(1).dump(), "qrcode", -5,
       "unable to generate QR code: QR code size -5 is outside 1 to 10000 pixels"},
      {"two groups", [] { auto d = vaccination(1); d["t"] = d["v"]; return d.dump(); }(), "cwt", 0,
       "unable to extract certificate type: multiple certificate types unsupported"},
      {"no group", R"({"ver": "1.0.0"})", "cwt", 0, "unable to extract certificate type: certificate type not found"},
      {"ids differ", [] { auto d = vaccination(2); d["v"][1]["ci"] = "urn:uvci:2"; return d.dump(); }(), "cwt", 0,
       "unable to extract certificate id: all certificate IDs have to match, got urn:uvci:2 and "
       "urn:uvci:01:CH:2987CC9617DD5593806D4285"},
      {"empty group", R"({"v": []})", "cwt", 0, "unable to extract certificate id: certificate field not found"},
      {"entry no map", R"({"v": [1]})", "cwt", 0, "unable to extract certificate id: certificate entry isn't a map"},
      {"ci no text", R"({"v": [{"ci": 1}]})", "cwt", 0,
       "unable to extract certificate id: missing string certificate ID `ci`"},
      {"exp number", [] { auto d = vaccination(1); d["exp"] = 1700000000; return d.dump(); }(), "cwt", 0,
       "unable to calculate certificate hash: unexpected 'exp' type, expected string"},
      {"dob missing", [] { auto d = vaccination(1); d.erase("dob"); return d.dump(); }(), "cwt", 0,
       "unable to calculate certificate hash: - (root): Missing required property 'dob'. "},
      {"pdf of a recovery", [] {
         // A recovery passes the type, identifier and schema checks, so the PDF check is what
         // refuses it. It needs an expiry to get past GenerateCBOR.
         auto d = testutil::readJSON(testutil::dataDir() / "dcc-schema" / "rec.json");
         d["exp"] = "2022-01-01T00:00:00Z";
         return d.dump();
       }(), "pdf", 0, "unable to generate PDF: certificate type not supported"},
      {"pdf, unknown disease", [] { auto d = vaccination(1); d["v"][0]["tg"] = "1"; return d.dump(); }(), "pdf", 0,
       "unable to generate PDF: value not found"},
  };
  for (const auto& c : cases) {
    auto r = issue(c.input, c.format, c.qrSize);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
  }
  // No case may have reached the signer, the PDF ones included.
  EXPECT_TRUE(requests.empty());
  // An unknown format does not read the input.
  std::istringstream in("{}");
  ASSERT_FALSE(IssueCertificate(Context::Background(), *gen, signer, in, "CWT", 0).has_value());
  EXPECT_EQ(in.tellg(), 0);
}

TEST_F(Issuing, FailuresAfterSigning) {
  signError = Err::text("boom");
  auto r = issue(vaccination(1).dump(), "cwt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "unable to sign certificate, error from server: boom");
  // Left set, this error would stop the cases below at the signer, before their answers are looked
  // at.
  signError.reset();

  struct Case {
    CovidSignature sig;
    std::string error;
  } cases[] = {
      {{std::string(130, 'a'), "6457", false},
       "unable to generate certificate: an ES256 signature has 64 bytes, the platform's has 65"},
      {{"", "6457", false}, "unable to generate certificate: an ES256 signature has 64 bytes, the platform's has 0"},
      {{"zz", "6457", false}, "unable to generate certificate: unable to decode signature: "},
      {{std::string(128, 'a'), "6x", false}, "unable to generate certificate: unable to decode kid: "},
  };
  // An empty signature is valid hex of no bytes, so the length check refuses it, while "zz" and
  // "6x" already fail at decoding.
  for (const auto& c : cases) {
    answer = c.sig;
    auto r2 = issue(vaccination(1).dump(), "cwt");
    ASSERT_FALSE(r2.has_value()) << c.error;
    // Only the start is compared, because the hex decoder's own reason follows the prefix.
    EXPECT_EQ(r2.error().text().substr(0, c.error.size()), c.error);
  }
}

// The signed certificate: what the platform is asked to sign is what verifies in the message.
TEST_F(Issuing, CWTSignedWithTestKeyVerifies) {
  using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  // The key is new on every run, so the signature cannot be compared with fixed bytes and has to
  // be verified.
  PKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  signer = [&](const Context&, const SignRequest& r) -> Result<CovidSignature> {
    requests.push_back(r);
    // The "0x" is cut off, and the remaining hex is the finished digest that signRaw is given.
    std::string digest = unhex(r.Hash.substr(2));
    return CovidSignature{hex(testutil::signRaw(key.get(), digest)), "6457"};
  };
  auto r = issue(vaccination(2).dump(), "cwt");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].CertificateType, "covid_vaccine");
  EXPECT_EQ(requests[0].CertificateID, "urn:uvci:01:CH:2987CC9617DD5593806D4285");
  EXPECT_EQ(requests[0].Hash.size(), 66u);
  EXPECT_EQ(static_cast<unsigned char>((*r)[0]), 0x78);  // zlib header
  EXPECT_EQ(static_cast<unsigned char>((*r)[1]), 0xda);  // best compression

  auto msg = cose::ParseSign1(inflate(*r));
  ASSERT_TRUE(msg.has_value()) << msg.error().text();
  EXPECT_EQ(hex(msg->protectedHeader), "a2012603183d");
  EXPECT_EQ(msg->unprotected.Member(cose::kHeaderKeyID)->bytes, unhex("6457"));
  // The signed structure is rebuilt from the header and payload found in the message. If its hash
  // equals the requested one, those bytes did not change between hashing and wrapping.
  auto sigStructure = cose::SigStructure(msg->protectedHeader, msg->payload);
  ASSERT_TRUE(sigStructure.has_value());
  unsigned char d[32];
  unsigned n = 0;
  EVP_Digest(sigStructure->data(), sigStructure->size(), d, &n, EVP_sha256(), nullptr);
  EXPECT_EQ("0x" + hex(std::string_view(reinterpret_cast<const char*>(d), 32)), requests[0].Hash);
  // The message holds r and s as 32 bytes each, back to back, but OpenSSL verifies a DER
  // signature, so the two halves are read as numbers and encoded again. ECDSA_SIG_set0 takes
  // ownership of both numbers, which is why only es is freed.
  ECDSA_SIG* es = ECDSA_SIG_new();
  ECDSA_SIG_set0(es, BN_bin2bn(reinterpret_cast<const unsigned char*>(msg->signature.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(msg->signature.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(es, &der);
  EVP_PKEY_CTX* vc = EVP_PKEY_CTX_new(key.get(), nullptr);
  EVP_PKEY_verify_init(vc);
  // EVP_PKEY_verify expects a digest and does not hash its input, so d is passed as it is.
  EXPECT_EQ(EVP_PKEY_verify(vc, der, std::size_t(derLen), d, 32), 1);
  EVP_PKEY_CTX_free(vc);
  OPENSSL_free(der);
  ECDSA_SIG_free(es);

  auto claims = cose::Decode(msg->payload);
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->Member(cose::kClaimIssuer)->bytes, "CH");
  EXPECT_TRUE(claims->Member(cose::kClaimExpiry)->IsInt(1651392000));  // 2022-05-01T08:00:00Z, fraction dropped
  EXPECT_TRUE(claims->Member(cose::kClaimIssuedAt)->IsInt(1700000000));
  // The certificate data sits one level down, under key 1 of the health certificate claim.
  auto data = cose::ToJSON(*claims->Member(cose::kClaimHealthCertificate)->Member(1));
  ASSERT_TRUE(data.has_value());
  auto want = vaccination(2);
  // Issuing takes "exp" out of the data, which leaves the four members "ver", "nam", "dob" and
  // "v".
  want.erase("exp");
  // The JSON library treats 1 and 1.0 as equal, so this comparison would not notice a change of
  // number type. That is why the payload bytes are searched below.
  EXPECT_EQ(*data, want);
  // The dose numbers are 64-bit floats.
  EXPECT_EQ(claims->Member(cose::kClaimHealthCertificate)->Member(1)->entries.size(), 4u);
  EXPECT_NE(hex(msg->payload).find("62646efb3ff0000000000000"), std::string::npos);  // "dn": 1.0
}

// The client's test mode answers a 65-byte test value, which is taken as it is.
TEST_F(Issuing, TestSignatureIsTakenAsItIs) {
  // FailuresAfterSigning has the same 65-byte signature refused, so the flag alone makes the
  // difference here.
  answer = {std::string(130, 'a'), "6457", true};
  auto r = issue(vaccination(1).dump(), "cwt");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto msg = cose::ParseSign1(inflate(*r));
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->signature, std::string(65, '\xaa'));
  EXPECT_EQ(msg->unprotected.Member(cose::kHeaderKeyID)->bytes, "\x64\x57");
}

TEST_F(Issuing, QRCodeHoldsHC1Text) {
  // The raw certificate and the QR code come from separate calls. They can be compared because the
  // fixed clock and the fixed answer make both calls produce the same bytes.
  auto raw = issue(vaccination(1).dump(), "cwt");
  ASSERT_TRUE(raw.has_value());
  auto png = issue(vaccination(1).dump(), "qrcode", 300);
  ASSERT_TRUE(png.has_value()) << png.error().text();
  auto img = tess::pdf::writer::DecodeImage(*png);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 300);
  EXPECT_EQ(img->height, 300);
  auto file = write("qr.png", *png);
  // zbarimg ends its output with a line break, hence the "\n" in the expected text.
  EXPECT_EQ(run("zbarimg -q --raw '" + file.string() + "'"), "HC1:" + base45::Encode(*raw) + "\n");
  auto def = issue(vaccination(1).dump(), "qrcode", 0);
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(tess::pdf::writer::DecodeImage(*def)->width, 600);
}

// The PDF of one, two and three doses: its QR code (on the last page) holds the certificate.
TEST_F(Issuing, PDFCarriesTheQRCode) {
  // One and two doses fit on one page and three need a second, so the page to render depends on
  // the count.
  for (int doses : {1, 2, 3}) {
    auto raw = issue(vaccination(doses).dump(), "cwt");
    ASSERT_TRUE(raw.has_value());
    auto doc = issue(vaccination(doses).dump(), "pdf");
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    auto file = write(fmt::format("c{}.pdf", doses), *doc);
    std::string pages = doses == 3 ? "2" : "1";
    // pdftoppm adds a page number to the prefix it is given, so the image is looked for by its
    // beginning, such as "c3-". The dash and the extension keep "c3.pdf" and the images of other
    // counts out.
    run(fmt::format("pdftoppm -r 100 -png -f {} -l {} '{}' '{}'", pages, pages, file.string(),
                    (dir / fmt::format("c{}", doses)).string()));
    fs::path png;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".png" && e.path().filename().string().starts_with(fmt::format("c{}-", doses))) {
        png = e.path();
      }
    }
    // This catches a failed rendering, since the output of pdftoppm itself is not looked at.
    ASSERT_FALSE(png.empty()) << doses;
    EXPECT_EQ(run("zbarimg -q --raw '" + png.string() + "'"), "HC1:" + base45::Encode(*raw) + "\n") << doses;
    EXPECT_EQ(run("qpdf --show-npages '" + file.string() + "'"), fmt::format("{}\n", doses == 3 ? 2 : 1));
    // TearDown deletes the directory, so setting this variable to an existing directory is the way
    // to keep the PDFs for viewing.
    if (const char* keep = std::getenv("TESS_KEEP_COVID_PDF")) {
      fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);
    }
  }
}

}  // namespace
}  // namespace tess::covidcert::generator
