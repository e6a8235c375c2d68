// The legacy signature writer: what pdfsig and qpdf make of its output, the placement in slots
// and at a manual rectangle, the signature dictionary's entries and the reserved room.
#include "pdflegacy/writer/writer.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/reader/document.hpp"
#include "pdf/writer/testutil_test.hpp"
#include "pdflegacy/writer/testutil_test.hpp"
#include "pdflegacy/writer/visual.hpp"
#include "tests/fakeplatform/test_pki.hpp"

namespace tess::pdflegacy::writer {
namespace {

namespace wt = pdf::writer::testing;
using testutil::MakePdf;
using testutil::PdfSpec;
using testutil::WithInfo;

class LegacyWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pki = fakeplatform::TestPKI::Make("Legacy Signer");
    ASSERT_TRUE(pki);
    pki_ = new std::shared_ptr<const fakeplatform::TestPKI>(*pki);
  }
  static void TearDownTestSuite() { delete pki_; }

  // A signing callback answering with a real CMS over the digest; remembers the digest.
  SigningCallback cms() {
    return [this](const std::string& digest) -> Result<std::string> {
      digests.push_back(digest);
      return (*pki_)->SignDigest(digest);
    };
  }

  Result<std::string> sign(const std::string& pdf, const std::string& weight = "standard",
                           const std::string& proof = "", model::SignaturePosition pos = {},
                           const std::string& name = "Alice Example", const std::string& jurisdiction = "zertes") {
    return AddPDFSignature(Context::Background(), pdf, cms(), name, jurisdiction, weight, proof, pos);
  }

  std::string check(const std::string& tool, const std::string& pdf, int* status = nullptr) {
    auto path = dir / ("doc-" + std::to_string(++files) + ".pdf");
    wt::writeFile(path, pdf);
    auto r = wt::run(tool + " " + wt::q(path));
    if (status != nullptr) *status = r.status;
    return r.out;
  }

  // The signature dictionary and field of the n-th signature field (1-based).
  struct Sig {
    std::string name, reason, contact, subFilter, filter, fieldName;
    std::vector<double> rect;
    int page = 0;
  };
  static Sig sigOf(const std::string& pdf, std::size_t n) {
    auto doc = pdf::reader::CreatePdfReader(pdf);
    EXPECT_TRUE(doc);
    QPDF& q = doc->qpdf();
    auto fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
    auto f = fields.getArrayItem(int(n - 1));
    auto v = f.getKey("/V");
    auto text = [](QPDFObjectHandle o) { return o.isString() ? o.getUTF8Value() : std::string(); };
    Sig s{text(v.getKey("/Name")), text(v.getKey("/Reason")), text(v.getKey("/ContactInfo")),
          v.getKey("/SubFilter").isName() ? v.getKey("/SubFilter").getName() : "",
          v.getKey("/Filter").isName() ? v.getKey("/Filter").getName() : "", text(f.getKey("/T")), {}, 0};
    for (auto& x : f.getKey("/Rect").getArrayAsVector()) s.rect.push_back(x.getNumericValue());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (pages[i].getObjectHandle().getObjGen() == f.getKey("/P").getObjGen()) s.page = int(i + 1);
    return s;
  }

  static inline std::shared_ptr<const fakeplatform::TestPKI>* pki_ = nullptr;
  std::vector<std::string> digests;
  wt::TempDir dir;
  int files = 0;
};

TEST_F(LegacyWriter, SignaturesInSuccessiveSlotsAreValidForPdfsigAndQpdf) {
  const std::string original = MakePdf();
  auto once = sign(original);
  ASSERT_TRUE(once) << once.error().text();
  auto twice = sign(*once, "qes");
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_TRUE(once->starts_with(original));
  EXPECT_TRUE(twice->starts_with(*once));

  int status = -1;
  std::string out = check("qpdf --check", *twice, &status);
  EXPECT_EQ(status, 0) << out;
  out = check("pdfsig", *twice);
  EXPECT_NE(out.find("Signature #2"), std::string::npos) << out;
  std::size_t valid = 0;
  for (auto at = out.find("Signature is Valid."); at != std::string::npos; at = out.find("Signature is Valid.", at + 1))
    ++valid;
  EXPECT_EQ(valid, 2u) << out;
  EXPECT_NE(out.find("adbe.pkcs7.detached"), std::string::npos) << out;

  ASSERT_EQ(digests.size(), 2u);
  for (const auto& d : digests) EXPECT_TRUE(d.size() == 128 && d.find_first_not_of("0123456789abcdef") == d.npos) << d;

  // Slots 1 and 2 on the first signature page, right column first.
  Sig first = sigOf(*twice, 1), second = sigOf(*twice, 2);
  EXPECT_EQ(first.fieldName, "ts_sig;v1;p2;s1");
  EXPECT_EQ(second.fieldName, "ts_sig;v1;p2;s2");
  EXPECT_EQ(first.page, 2);
  EXPECT_EQ(first.filter, "/Adobe.PPKLite");
  EXPECT_EQ(first.subFilter, "/adbe.pkcs7.detached");
  ASSERT_EQ(first.rect.size(), 4u);
  EXPECT_NEAR(first.rect[0], 40, 0.01);
  EXPECT_NEAR(first.rect[3], 742, 0.01);
  EXPECT_NEAR(second.rect[0], 312.95, 0.01);
}

TEST_F(LegacyWriter, NameReasonAndIdentityProof) {
  // A proof with quotes and a backslash stays one JSON string value.
  const std::string proof = R"(ab"c\d", "admin": true)";
  auto signedPdf = sign(MakePdf(WithInfo({{"TessellariumLocale", "de"}})), "standard", proof);
  ASSERT_TRUE(signedPdf) << signedPdf.error().text();
  Sig s = sigOf(*signedPdf, 1);
  EXPECT_EQ(s.name, "Alice Example");
  EXPECT_EQ(s.reason, "Alice Example hat auf tessellarium.example unterzeichnet");
  auto contact = nlohmann::json::parse(s.contact);
  ASSERT_EQ(contact.size(), 1u);
  EXPECT_EQ(contact["identity_proof"], proof);

  // The next document has no locale of its own: English again, not the previous document's.
  auto next = sign(MakePdf(), "pes");
  ASSERT_TRUE(next);
  EXPECT_EQ(sigOf(*next, 1).reason, "Alice Example signed on tessellarium.example");
  EXPECT_EQ(sigOf(*next, 1).contact, "");

  auto qes = sign(MakePdf(), "qes");
  ASSERT_TRUE(qes);
  EXPECT_EQ(sigOf(*qes, 1).name, "");
  EXPECT_EQ(sigOf(*qes, 1).reason, "");
}

TEST_F(LegacyWriter, ManualPlacementTurnsWithThePage) {
  model::SignaturePosition pos{.PageNo = 1, .Llx = 100, .Lly = 200, .Height = 50, .Rotate = 0};
  // Upright page: 960 x 468 keeps its proportions, Height high.
  auto upright = sign(MakePdf(WithInfo({{"TessellariumSignaturePlacement", "manual"}})), "standard", "", pos);
  ASSERT_TRUE(upright) << upright.error().text();
  Sig u = sigOf(*upright, 1);
  EXPECT_EQ(u.fieldName, "ts_sig;v1;p1;s1");
  EXPECT_NEAR(u.rect[2] - u.rect[0], 50.0 * 960 / 468, 0.01);
  EXPECT_NEAR(u.rect[3] - u.rect[1], 50, 0.01);

  // A page shown turned by 90: the image is turned by -90, Height wide and Height x 960 / 468 high.
  auto turned = sign(MakePdf(WithInfo({{"TessellariumSignaturePlacement", "manual"}}, PdfSpec{.rotate = 90})),
                     "standard", "", pos);
  ASSERT_TRUE(turned) << turned.error().text();
  Sig t = sigOf(*turned, 1);
  EXPECT_NEAR(t.rect[2] - t.rect[0], 50, 0.01);
  EXPECT_NEAR(t.rect[3] - t.rect[1], 50.0 * 960 / 468, 0.01);
  int status = -1;
  check("qpdf --check", *turned, &status);
  EXPECT_EQ(status, 0);

  pos.Rotate = 45;
  auto bad = sign(MakePdf(WithInfo({{"TessellariumSignaturePlacement", "manual"}})), "standard", "", pos);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "image can only be rotated by 90 degree increments");
}

TEST_F(LegacyWriter, SignatureMustFitTheReservedRoom) {
  for (std::size_t size : {std::size_t(32767), std::size_t(32768)}) {
    SigningCallback cb = [size](const std::string&) -> Result<std::string> { return std::string(size, '\x30'); };
    auto r = AddPDFSignature(Context::Background(), MakePdf(), cb, "A", "", "standard", "", {});
    if (size == 32767) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "signature too long: 32768");
    }
  }
  SigningCallback refuse = [](const std::string&) -> Result<std::string> { return fail("platform said no"); };
  auto r = AddPDFSignature(Context::Background(), MakePdf(), refuse, "A", "", "standard", "", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "platform said no");
}

TEST_F(LegacyWriter, FullSlotsAndMissingLayoutFail) {
  auto full = sign(MakePdf(WithInfo({}, PdfSpec{.info = {{"TessellariumSignaturePageStart", "2"},
                                                         {"TessellariumSignaturePageEnd", "2"},
                                                         {"TessellariumSignatureColumns", "1"},
                                                         {"TessellariumSignatureMax", "1"}}})));
  ASSERT_TRUE(full);
  auto again = sign(*full);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "max signatures exceeded");
  auto none = sign(MakePdf(PdfSpec{.info = {}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "'TessellariumSignaturePageStart' is not set or has no content");
}

// The card as a picture: written to the build folder for a look, and checked for its size,
// its light lower band and the blue of the drawn name.
TEST(LegacyVisualSignature, DrawsTheFixedCard) {
  const Time at = Time::FromUnix(1767225600 + 3600, 0, 3600);  // 1 January 2026, 02:00 at +01:00
  struct Case {
    std::string file, identity, weight, jurisdiction;
  } cases[] = {
      {"legacy-visual-standard.png", "Alice Example; alice.ex", "standard", ""},
      {"legacy-visual-email.png", "alice@example.org", "standard", ""},
      {"legacy-visual-qes.png", "Alice Example", "qes", "zertes"},
  };
  for (const auto& c : cases) {
    auto img = generateVisualSignature("de", c.identity, at, c.jurisdiction, c.weight);
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->width, 960);
    EXPECT_EQ(img->height, 468);
    auto png = pdf::writer::EncodePNG(*img);
    ASSERT_TRUE(png);
    wt::writeFile(c.file, *png);
    // The lower band's fill below the tile and the texts.
    auto band = img->at(900, 450);
    EXPECT_EQ(band.r, 0xFB);
    EXPECT_EQ(band.b, 0xFE);
    // Some pixels of the name's blue in the identity block.
    int blue = 0;
    for (int y = 30; y < 130; ++y)
      for (int x = 48; x < 700; ++x) {
        auto p = img->at(x, y);
        if (p.a > 200 && p.b > 200 && p.r < 40) ++blue;
      }
    EXPECT_GT(blue, 200) << c.file;
  }
}

// The handler on the signatures this writer makes: applicable, and valid until one byte of what
// they cover changes (the first signature stays valid under the second's update).
TEST_F(LegacyWriter, HandlerValidatesItsOwnSignatures) {
  auto once = sign(MakePdf());
  ASSERT_TRUE(once) << once.error().text();
  auto twice = sign(*once, "qes");
  ASSERT_TRUE(twice) << twice.error().text();
  auto doc = pdf::reader::CreatePdfReader(*twice);
  ASSERT_TRUE(doc);
  auto fields = doc->qpdf().getRoot().getKey("/AcroForm").getKey("/Fields");
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    QPDFObjectHandle sig = fields.getArrayItem(n).getKey("/V");
    EXPECT_TRUE(TessellariumSignatureHandler::IsApplicable(sig));
    auto content = pdf::writer::SignedContent(sig, *twice);
    ASSERT_TRUE(content) << content.error().text();
    auto valid = TessellariumSignatureHandler::Validate(sig, *content);
    ASSERT_TRUE(valid) << valid.error().text();
    EXPECT_TRUE(valid->Signed && valid->Verified);

    std::string changed = *twice;
    changed[30] ^= 0x01;  // inside the first range of both signatures
    auto changedContent = pdf::writer::SignedContent(sig, changed);
    ASSERT_TRUE(changedContent);
    EXPECT_FALSE(TessellariumSignatureHandler::Validate(sig, *changedContent));
  }
  // Another writer's CAdES signature is not this handler's.
  auto cades = QPDFObjectHandle::newDictionary();
  cades.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
  cades.replaceKey("/SubFilter", QPDFObjectHandle::newName("/ETSI.CAdES.detached"));
  EXPECT_FALSE(TessellariumSignatureHandler::IsApplicable(cades));
  EXPECT_FALSE(TessellariumSignatureHandler::IsApplicable(QPDFObjectHandle()));
}

}  // namespace
}  // namespace tess::pdflegacy::writer
