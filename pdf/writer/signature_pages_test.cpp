/*
 * Checks the signature pages from outside and the signature entries directly. Fixture supplies
 * theme, translations and logos, and options builds the document settings. The larger tests append
 * pages to a sample PDF and read the result back with QPDF, the project's reader and command-line
 * tools, comparing positions with the layout's numbers. The tools must be on the path: qpdf,
 * pdfinfo, pdftotext, pdftoppm and zbarimg. Logo placement is checked on the PageBuilder's links
 * without writing a file.
 */
#include "pdf/writer/signature_pages.hpp"

#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/writer/metadata.hpp"
#include "pdf/resources/resources.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;
using testing::kLink;
using testing::kKey;

// Makes a one-colour image with four bytes per pixel; the tests rely on its proportions, not its
// picture.
Image solid(int w, int h, Rgba c) {
  Image img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {c.r, c.g, c.b, c.a});
  return img;
}

// One printed word and its box in points. pdftotext measures y downwards from the top of the page,
// so these values compare directly with the layout positions.
struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;
};

// Words of one page from pdftotext -bbox.
std::vector<Word> words(const std::filesystem::path& pdf, int page) {
  // Standard error is dropped so that warnings cannot mix with the markup parsed below.
  auto r = run(fmt::format("pdftotext -bbox -f {} -l {} {} -", page, page, q(pdf)), false);
  std::vector<Word> out;
  // The text group stops at the next tag and is not unescaped, so a word with an ampersand would
  // keep its entity.
  std::regex re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it) {
    out.push_back(Word{(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return out;
}

// Matches one whole word and returns the first hit. A title such as "Signatures en" is two words
// here, so tests look for "Signatures". The pointer refers into ws and is valid only while that
// vector lives unchanged.
const Word* find(const std::vector<Word>& ws, const std::string& text) {
  for (const auto& w : ws)
    if (w.text == text) return &w;
  return nullptr;
}

// Translations that name their language, so each locale's pages are told apart.
struct Fixture {
  std::string lang = "en";
  bool brandLogo = true;
  bool hidePowered = false;
  std::string brandWidth = "150";
  // The callbacks capture this, so the Fixture must outlive the returned resources, and later
  // changes to its fields show through them. The powered-by logo, by contrast, is encoded once
  // here.
  CallResources res() {
    CallResources r;
    r.theme = [this](std::string_view k) -> std::string {
      static const std::map<std::string, std::string, std::less<>> t{
          {"signaturePage.color.bgPoly", "F2F4F7"}, {"color.grey900", "101828"}, {"color.grey500", "667085"},
          {"color.grey600", "475467"},              {"color.grey100", "F2F4F7"}, {"color.brandPrimary600", "1570EF"}};
      if (k == "signaturePage.hidePoweredByTessellarium") return hidePowered ? "yes" : "no";
      if (k == "signaturePage.brandLogo.width") return brandWidth;
      auto it = t.find(k);
      // An unknown key gives an empty string, which sends the learn-more colour to its grey600
      // fallback.
      return it == t.end() ? "" : it->second;
    };
    r.trans = [this](std::string_view k) -> std::string {
      std::string key(k);
      if (key == "signaturePage.title") return "Signatures " + lang;
      if (key == "signaturePage.subTitle") return "Subtitle " + lang;
      if (key == "signaturePage.learnMore.beforeWebsite") return "Learn more at ";
      if (key == "signaturePage.learnMore.website") return "tessellarium.example";
      if (key == "signaturePage.learnMore.website.url") return "https://tessellarium.example/learn";
      if (key == "signaturePage.poweredBy.url") return "https://tessellarium.example/powered";
      if (key == "signaturePage.brandLogo.url") return "https://brand.example/";
      if (key == "signaturePage.verifySignaturesHint.title") return "Verify " + lang;
      if (key == "signaturePage.verifySignaturesHint.text.beforeLink") return "Check the signatures at ";
      if (key == "signaturePage.verifySignaturesHint.text.link.label") return "verify.example";
      if (key == "signaturePage.verifySignaturesHint.text.link.url") return "https://verify.example/";
      if (key == "digitalTwin.title") return "Digital twin";
      if (key == "digitalTwin.description") return "Scan to open the archived original.";
      // Returning the key is how a missing text is signalled. The texts after the two links are
      // missing here, so those runs are left out.
      return key;  // missing
    };
    r.resource = [this](std::string_view k) -> Result<std::optional<std::string>> {
      if (!brandLogo || k != "signaturePage.brandLogo.image") return std::optional<std::string>();
      // At 3 to 1 this logo becomes 50 points high at width 150, and 40 at the fallback width of
      // 120.
      return std::optional<std::string>(EncodePNG(solid(300, 100, Rgba{200, 0, 0, 255})).value());
    };
    r.externalResource = [](std::string_view) -> Result<std::string> { return fail("none"); };
    // Scaled to the fixed width of 120 points, this gives the height of 22 that the position
    // checks use.
    r.poweredByLogo = EncodePNG(solid(480, 88, Rgba{0, 0, 200, 255})).value();
    r.regularFont = std::string(resources::RegularFont());
    r.boldFont = std::string(resources::BoldFont());
    return r;
  }
};

model::DocumentOptions options(int count, bool qr) {
  model::DocumentOptions o;
  o.Locale = "en";
  o.Branding = "tessellarium";
  o.SignatureCount = count;
  o.DigitalArchiveOptions.Uri = kLink;
  o.DigitalArchiveOptions.EncryptionKey = kKey;
  o.DigitalArchiveOptions.AddQrCode = qr;
  // EXPECT instead of ASSERT, because a fatal assertion needs a function returning void. It runs
  // after the link and key are set.
  EXPECT_TRUE(enhanceDigitalArchiveUriWithFragment(o));
  return o;
}

// Link annotation rectangles of a page (1-based) by URI.
std::map<std::string, std::vector<double>> links(const std::string& pdf, int page) {
  QPDF back;
  back.processMemoryFile("out", pdf.data(), pdf.size());
  auto pages = QPDFPageDocumentHelper(back).getAllPages();
  std::map<std::string, std::vector<double>> out;
  auto annots = pages.at(std::size_t(page - 1)).getObjectHandle().getKey("/Annots");
  for (auto a : annots.aitems()) {
    std::vector<double> r;
    for (auto v : a.getKey("/Rect").aitems()) r.push_back(v.getNumericValue());
    out[a.getKey("/A").getKey("/URI").getStringValue()] = r;
  }
  return out;
}

// Follows one document through the whole path: 2 source pages and 25 signatures give 3 new pages,
// numbered 3 to 5, with the card on page 3 and the hint from page 4.
TEST(SignaturePages, AppendsPagesWithTextsLogosCardAndSlots) {
  Fixture f;
  testing::TempDir dir;
  std::string input = testing::samplePdf(2);
  auto doc = reader::CreatePdfReader(input);
  ASSERT_TRUE(doc);
  auto opts = options(25, true);
  auto out = addSignaturePages(*doc, opts, f.res());
  ASSERT_TRUE(out) << out.error().text();
  // An incremental update leaves the source bytes untouched at the front, which keeps byte ranges
  // already signed in them intact.
  ASSERT_EQ(out->data.substr(0, input.size()), input);
  testing::writeFile(dir / "out.pdf", out->data);
  // Optional copy for looking at the pages by eye; the variable holds a path prefix.
  if (const char* dump = std::getenv("TESS_DUMP_PAGES")) testing::writeFile(std::string(dump) + ".pdf", out->data);
  auto check = run("qpdf --check " + q(dir / "out.pdf"));
  // qpdf's exit status is nonzero for warnings as well as errors, so a merely repairable file
  // fails too.
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(run("pdfinfo " + q(dir / "out.pdf")).out.find("Pages:           5"), std::string::npos);

  // Title at (40, 35) in Helvetica-Bold 17, subtitle 15 points below the title's line.
  auto ws = words(dir / "out.pdf", 3);
  const Word* title = find(ws, "Signatures");
  ASSERT_NE(title, nullptr);
  EXPECT_NEAR(title->xMin, 40, 0.5);
  // The looser vertical tolerance allows for the word box following the font's ascent and descent,
  // not the nominal text size.
  EXPECT_NEAR(title->yMin, 35, 2.5);
  EXPECT_NEAR(title->yMax - title->yMin, 17, 4);
  const Word* sub = find(ws, "Subtitle");
  ASSERT_NE(sub, nullptr);
  EXPECT_NEAR(sub->xMin, 40, 0.5);
  EXPECT_NEAR(sub->yMin, 35 + 17 + 15, 2.5);
  // The learn-more line ends 40 points from the right edge, 40 above the bottom.
  const Word* site = find(ws, "tessellarium.example");
  ASSERT_NE(site, nullptr);
  EXPECT_NEAR(site->xMax, kA4Width - 40, 0.5);
  EXPECT_NEAR(site->yMax, kA4Height - 40, 2.5);
  EXPECT_EQ(find(ws, "Verify"), nullptr) << "the first page carries the card, not the hint";
  auto ws2 = words(dir / "out.pdf", 4);
  const Word* verify = find(ws2, "Verify");
  ASSERT_NE(verify, nullptr);
  // The hint box starts 270 points from the right edge and its title 10 points further in.
  EXPECT_NEAR(verify->xMin, kA4Width - 270 + 10, 0.5);
  EXPECT_NEAR(verify->yMin, kA4Height - 35 - 110 + 12, 2.5);
  EXPECT_NE(find(ws2, "verify.example"), nullptr);

  // Links: powered-by logo 120x22 at (40, V - 22), the brand logo 150 wide above it.
  const double V = kA4Height - 35;
  auto l = links(out->data, 3);
  ASSERT_EQ(l.count("https://tessellarium.example/powered"), 1u);
  EXPECT_NEAR(l["https://tessellarium.example/powered"][0], 40, 0.01);
  // Height above the bottom edge: the powered-by logo spans 35 to 57, and after a gap of 20 the
  // brand logo spans 77 to 127.
  EXPECT_NEAR(l["https://tessellarium.example/powered"][1], kA4Height - V, 0.01);
  EXPECT_NEAR(l["https://tessellarium.example/powered"][3], kA4Height - V + 22, 0.01);
  ASSERT_EQ(l.count("https://brand.example/"), 1u);
  EXPECT_NEAR(l["https://brand.example/"][1], kA4Height - V + 22 + 20, 0.01);
  EXPECT_NEAR(l["https://brand.example/"][2], 40 + 150, 0.01);
  EXPECT_NEAR(l["https://brand.example/"][3], kA4Height - V + 22 + 20 + 50, 0.01);
  ASSERT_EQ(l.count("https://tessellarium.example/learn"), 1u);
  EXPECT_NEAR(l["https://tessellarium.example/learn"][2], kA4Width - 40, 0.5);

  // The card's QR code decodes to the printed link.
  auto png = run(fmt::format("pdftoppm -png -r 150 -f 3 -l 3 {} {}", q(dir / "out.pdf"), q(dir / "page")));
  // With fewer than ten pages in the document, pdftoppm numbers its files without padding, hence
  // page-3.png below.
  ASSERT_EQ(png.status, 0) << png.out;
  auto qr = run("zbarimg -q --raw " + q(dir / "page-3.png"), false);
  // zbarimg ends each decoded symbol with a line break.
  EXPECT_EQ(qr.out, opts.DigitalArchiveOptions.QrCodeUri + "\n");
  if (const char* dump = std::getenv("TESS_DUMP_PAGES")) {
    std::filesystem::copy_file(dir / "page-3.png", std::string(dump) + "-3.png",
                               std::filesystem::copy_options::overwrite_existing);
    run(fmt::format("pdftoppm -png -r 60 -f 4 -l 4 {} {}", q(dir / "out.pdf"), std::string(dump)));
  }

  // Stored options and the next free slot.
  auto back = reader::ReadPdf(std::make_shared<const std::string>(out->data));
  ASSERT_TRUE(back);
  auto md = reader::ExtractTessellariumMetadata(back->info);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->DocumentOptions.SignaturePageStart, 3);
  EXPECT_EQ(md->DocumentOptions.SignaturePageEnd, 5);
  EXPECT_EQ(md->DocumentOptions.SignaturePageColumns, 2);
  // Three pages of ten slots, more than the 25 signatures requested.
  EXPECT_EQ(md->DocumentOptions.SignatureCountMax, 30);
  EXPECT_EQ(md->ClaimEncryptionPrivateKey, out->keys.PrivateKey);
  // Nothing has been signed yet, so the first free slot is the first one on the first appended
  // page.
  auto next = reader::GetNextSignaturePosition(back->document, 100, 40, md->DocumentOptions);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->page, 3);
  EXPECT_EQ(next->slot, 1);
}

// Pairs of signature count and expected new pages, chosen on both sides of each multiple of ten; a
// count of 0 still gives one page.
TEST(SignaturePages, PageCountFollowsTheSignatureCount) {
  Fixture f;
  f.brandLogo = false;
  for (auto [count, pages] : {std::pair{0, 1}, {1, 1}, {10, 1}, {11, 2}, {20, 2}, {21, 3}}) {
    // A new document for every case, since appending pages changes the one passed in.
    auto doc = reader::CreatePdfReader(testing::samplePdf(1));
    ASSERT_TRUE(doc);
    auto out = addSignaturePages(*doc, options(count, false), f.res());
    ASSERT_TRUE(out) << out.error().text();
    QPDF back;
    back.processMemoryFile("out", out->data.data(), out->data.size());
    // The sample contributes one page of its own; the streamed count names the failing case.
    EXPECT_EQ(QPDFPageDocumentHelper(back).getAllPages().size(), std::size_t(1 + pages)) << count;
  }
}

// Works on the drawing alone, so the links are exact doubles and a tolerance of 1e-9 is enough.
TEST(SignaturePages, LogoPlacementVariants) {
  const double V = kA4Height - 35;
  {
    Fixture f;
    f.brandLogo = false;
    auto p = generateSignaturePage(false, "", kA4Width, kA4Height, f.res());
    ASSERT_TRUE(p);
    std::size_t n = 0;
    for (const auto& l : p->first.links()) n += l.uri == "https://brand.example/" ? 1 : 0;
    EXPECT_EQ(n, 0u) << "no brand logo, no brand link";
    EXPECT_EQ(p->second, 10);
  }
  {
    Fixture f;
    f.hidePowered = true;
    f.brandWidth = "abc";  // not a number: 120
    auto p = generateSignaturePage(false, "", kA4Width, kA4Height, f.res());
    ASSERT_TRUE(p);
    bool found = false;
    for (const auto& l : p->first.links()) {
      EXPECT_NE(l.uri, "https://tessellarium.example/powered");
      if (l.uri == "https://brand.example/") {
        found = true;
        EXPECT_NEAR(l.urx - l.llx, 120, 1e-9);
        // With the powered-by logo hidden no height or gap is subtracted, so the bottom edge is 35
        // points above the page's.
        EXPECT_NEAR(l.lly, kA4Height - V, 1e-9) << "the brand logo takes the powered-by logo's place";
        EXPECT_NEAR(l.ury - l.lly, 40, 1e-9);
      }
    }
    EXPECT_TRUE(found);
  }
}

// The language only changes the fixture's texts. With one source page and no QR code, page 2 is
// the signature page and carries the hint, so both the title and the hint must show the language.
TEST(SignaturePages, AllFourLocalesAppendTheirTexts) {
  for (const char* lang : {"de", "en", "fr", "it"}) {
    Fixture f;
    f.lang = lang;
    auto doc = reader::CreatePdfReader(testing::samplePdf(1));
    ASSERT_TRUE(doc);
    auto out = addSignaturePages(*doc, options(1, false), f.res());
    ASSERT_TRUE(out);
    testing::TempDir dir;
    testing::writeFile(dir / "out.pdf", out->data);
    auto text = run("pdftotext -f 2 -l 2 " + q(dir / "out.pdf") + " -", false).out;
    EXPECT_NE(text.find(std::string("Signatures ") + lang), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Verify ") + lang), std::string::npos) << text;
  }
}

// Fills one SignatureOptions step by step, so each new field must win over the ones already set,
// and the order of the steps matters.
TEST(SignatureEntries, NameReasonAndContactInfo) {
  Fixture f;
  CallResources res = f.res();
  // Replaces the fixture's translations with texts for the two reasons; %s is where the signer is
  // inserted.
  res.trans = [](std::string_view k) -> std::string {
    if (k == "pdfSignature.sealedVia") return "Sealed via Tessellarium";
    if (k == "pdfSignature.signedVia") return "Signed by %s via Tessellarium";
    return std::string(k);
  };
  model::SignatureOptions o;
  o.Email = "anna@example.com";
  o.MobileNumber = "+41790000000";
  EXPECT_EQ(signatureName(o), "anna@example.com");
  // No username yet: AES names the mobile number, while the qes step below falls back to the
  // email.
  o.LegalWeight = "aes";
  EXPECT_EQ(signatureReason(o, res), "Signed by +41790000000 via Tessellarium");
  o.LegalWeight = "qes";
  EXPECT_EQ(signatureReason(o, res), "Signed by anna@example.com via Tessellarium");
  o.Username = "anna";
  EXPECT_EQ(signatureReason(o, res), "Signed by anna via Tessellarium");
  // The seal text names no signer, so the username set above must not appear.
  o.LegalWeight = "seal";
  EXPECT_EQ(signatureReason(o, res), "Sealed via Tessellarium");
  o.Reason = "Approved";
  EXPECT_EQ(signatureReason(o, res), "Approved");
  o.Name = "Anna Müller";
  EXPECT_EQ(signatureName(o), "Anna Müller");
  EXPECT_FALSE(signatureContactInfo(o));
  o.IdentityProof = "abc\"def";
  EXPECT_EQ(signatureContactInfo(o).value(), "{\"identity_proof\":\"abc\"def\"}");

  QPDFObjectHandle sig = QPDFObjectHandle::newDictionary();
  setSignatureNameAndReason(sig, o, res);
  setSignatureIdentityProof(sig, o);
  // The explicit length is needed because the literal contains zero bytes: 2 for the byte-order
  // mark and 2 for each of 11 characters make 24.
  EXPECT_EQ(sig.getKey("/Name").getStringValue(), std::string("\xFE\xFF\0A\0n\0n\0a\0 \0M\0\xFC\0l\0l\0e\0r", 24));
  // QPDF recognises the byte-order mark and converts back, which shows that PDF readers can decode
  // the name.
  EXPECT_EQ(sig.getKey("/Name").getUTF8Value(), "Anna Müller");
  EXPECT_EQ(sig.getKey("/Reason").getUTF8Value(), "Approved");
  EXPECT_EQ(sig.getKey("/ContactInfo").getStringValue(), "{\"identity_proof\":\"abc\"def\"}");
}

}  // namespace
}  // namespace tess::pdf::writer
