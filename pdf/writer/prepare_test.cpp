/*
 * Runs the preparation functions on PDFs from several generators and checks the results both by
 * reading them back and with outside programs. The table kProducers supplies the plain inputs,
 * while formPdf and signedPdf build documents with form fields and with a signature value. The
 * signing tests start from options() and change single fields to reach the case they want.
 * expectChecks also stores the result in the test's temporary directory, so it has to run before
 * the commands that extract text, render pages or decode the QR code from that file.
 */
#include "pdf/writer/prepare.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/writer/metadata.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;
using testing::kLink;
using testing::kKey;
using testing::shared;
using testing::written;

// cairo delivers the PDF in pieces; `closure` is the string given when the surface was created.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int n) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
  return CAIRO_STATUS_SUCCESS;
}

// Draws one line of text on each page of 595 by 842 points. `out` has to outlive the surface,
// which writes into it through appendBytes.
std::string cairoPdf(int pages) {
  std::string out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(appendBytes, &out, 595, 842);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < pages; ++i) {
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 72, 100);
    cairo_show_text(cr, fmt::format("Cairo page {}", i + 1).c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing the surface sends the rest of the file, so `out` is a complete PDF only from here
  // on.
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  // The toy font went through fontconfig: release what it keeps, for the leak checker.
  cairo_debug_reset_static_data();
  FcFini();
  return out;
}

// PostScript measures y upwards from the bottom edge, so 720 is near the top of the page, whereas
// the cairo text at 100 is measured downwards.
std::string ps2pdf(int pages) {
  testing::TempDir dir;
  std::string ps = "%!PS\n";
  for (int i = 0; i < pages; ++i) {
    ps += fmt::format("/Helvetica findfont 20 scalefont setfont 72 720 moveto (PostScript page {}) show showpage\n", i + 1);
  }
  testing::writeFile(dir / "in.ps", ps);
  auto r = run("ps2pdf " + q(dir / "in.ps") + " " + q(dir / "out.pdf"));
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and can't be used in a
  // function that returns a string.
  EXPECT_EQ(r.status, 0) << r.out;
  return testing::readFile(dir / "out.pdf");
}

// The sample document of `pages` pages as the qpdf program writes it with `args`.
std::string qpdfOutput(const std::string& args, int pages) {
  testing::TempDir dir;
  testing::writeFile(dir / "in.pdf", testing::samplePdf(pages));
  auto r = run("qpdf " + args + " " + q(dir / "in.pdf") + " " + q(dir / "out.pdf"));
  EXPECT_EQ(r.status, 0) << r.out;
  return testing::readFile(dir / "out.pdf");
}

// With object streams the cross-references are kept in a stream instead of a plain table, and
// linearizing splits them into two sections, so reading and appending are tried on that layout
// too.
std::string qpdfTransformed(int pages) { return qpdfOutput("--object-streams=generate --linearize", pages); }

// The user password is empty, so the file opens without one although its contents are encrypted.
std::string encryptedAes256(int pages) { return qpdfOutput("--encrypt '' owner 256 --", pages); }

// A one-page document with a filled text field (with appearance), a text field without
// appearance, and a link annotation.
std::string formPdf() {
  std::string base = testing::samplePdf(1);
  QPDF pdf;
  pdf.processMemoryFile("base", base.data(), base.size());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
  QPDFObjectHandle helv = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  // The ready-made appearance of the "name" field. Its text is in the stream itself, so flattening
  // has to carry over this drawing and its font.
  QPDFObjectHandle ap = pdf.newStream("BT /Helv 12 Tf 2 5 Td (Alice) Tj ET");
  ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 20]"));
  ap.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
  // The font is put in by handle, since a dictionary parsed from a bare string has no document in
  // which to look up a reference.
  ap.getDict().getKey("/Resources").getKey("/Font").replaceKey("/Helv", helv);
  QPDFObjectHandle f1 = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Alice) /Rect [72 600 272 620] /F 4 >>"));
  f1.replaceKey("/AP", QPDFObjectHandle::newDictionary());
  f1.getKey("/AP").replaceKey("/N", ap);
  f1.replaceKey("/P", page);
  // Has a value and a /DA but no /AP, so "Bern" can appear on the flattened page just when an
  // appearance is generated for it.
  QPDFObjectHandle f2 = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /V (Bern) /DA (/Helv 12 Tf 0 g) /Rect [72 500 272 520] /F 4 "
      ">>"));
  f2.replaceKey("/P", page);
  QPDFObjectHandle link = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Link /Rect [72 400 272 420] /Border [0 0 0] /A << /S /URI /URI (https://example.com/) "
      ">> >>"));
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  annots.appendItem(f1);
  annots.appendItem(f2);
  annots.appendItem(link);
  page.replaceKey("/Annots", annots);
  QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fields = QPDFObjectHandle::newArray();
  fields.appendItem(f1);
  fields.appendItem(f2);
  form.replaceKey("/Fields", fields);
  form.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 12 Tf 0 g"));
  // The /DA strings name /Helv, and the form's default resources are where a generated appearance
  // finds that font.
  form.replaceKey("/DR", QPDFObjectHandle::parse("<< /Font << >> >>"));
  form.getKey("/DR").getKey("/Font").replaceKey("/Helv", helv);
  pdf.getRoot().replaceKey("/AcroForm", form);
  // Present in order to be dropped: the flattening test expects it gone from the catalog.
  pdf.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
  return written(pdf);
}

// A document whose form holds a signature field with a value.
std::string signedPdf(std::string base = testing::samplePdf(1)) {
  QPDF pdf;
  pdf.processMemoryFile("base", base.data(), base.size());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
  // Dummy values: /ByteRange and the single zero byte of /Contents don't fit the file. They are
  // enough for the document to count as signed, not for a signature that verifies.
  QPDFObjectHandle sig = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 10 20 30] /Contents <00> >>"));
  QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 >>"));
  // The value is what sets this field apart from the empty signature field in the placeholder
  // test, which counts as a place still to be signed.
  field.replaceKey("/V", sig);
  field.replaceKey("/P", page);
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  annots.appendItem(field);
  page.replaceKey("/Annots", annots);
  QPDFObjectHandle form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
  QPDFObjectHandle fields = QPDFObjectHandle::newArray();
  fields.appendItem(field);
  form.replaceKey("/Fields", fields);
  pdf.getRoot().replaceKey("/AcroForm", form);
  return written(pdf);
}

// A complete set of signing options with link and key but no digital-twin card; AddQrCode is
// switched on by the tests that need it.
model::DocumentOptions options(std::string placement) {
  model::DocumentOptions o;
  o.SignaturePlacement = std::move(placement);
  o.SignatureCount = 2;
  o.DigitalArchiveOptions.Uri = kLink;
  o.DigitalArchiveOptions.EncryptionKey = kKey;
  return o;
}

// Leaves the file in `dir` under `name`, and callers go on to run other tools on it. A warning
// counts as a failure, so slightly damaged structure is caught as well.
void expectChecks(const std::string& pdf, const testing::TempDir& dir, const std::string& name) {
  testing::writeFile(dir / name, pdf);
  auto check = run("qpdf --check " + q(dir / name));
  EXPECT_EQ(check.status, 0) << name << ": " << check.out;
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
}

// `make` takes the number of pages. It is a plain function pointer, to which the lambda in the
// table converts because it captures nothing.
struct Producer {
  const char* name;
  std::string (*make)(int);
};
const Producer kProducers[] = {{"cairo", cairoPdf}, {"ps2pdf", ps2pdf}, {"qpdf", qpdfTransformed},
                               {"aes256", encryptedAes256},
                               {"plain", [](int n) { return testing::samplePdf(n); }}};

TEST(AddMetadata, ProtectsAndDescribesDocumentsOfSeveralProducers) {
  testing::TempDir dir;
  for (const auto& p : kProducers) {
    SCOPED_TRACE(p.name);
    std::string in = p.make(3);
    auto out = AddMetadata(Context::Background(), shared(in), kLink, kKey);
    ASSERT_TRUE(out) << out.error().text();
    expectChecks(out->data, dir, std::string(p.name) + ".pdf");
    auto enc = run("qpdf --show-encryption " + q(dir / (std::string(p.name) + ".pdf")));
    // The number expected for P below comes about like this: 2580 is 0xA14; with bits 7 and 8 it
    // is 0xAD4; with bits 13 to 32 it is 0xFFFFFAD4, which as a signed 32-bit number is -1324.
    EXPECT_NE(enc.out.find("R = 3"), std::string::npos) << enc.out;
    // 2580 with the bits that must be set (7, 8, 13 to 32) set, as qpdf writes it.
    EXPECT_NE(enc.out.find("P = -1324\n"), std::string::npos) << enc.out;
    EXPECT_NE(enc.out.find("User password = \n"), std::string::npos) << enc.out;
    EXPECT_NE(enc.out.find("print high resolution: allowed"), std::string::npos) << enc.out;
    EXPECT_NE(enc.out.find("extract for any purpose: allowed"), std::string::npos) << enc.out;
    EXPECT_NE(enc.out.find("modify anything: not allowed"), std::string::npos) << enc.out;
    EXPECT_NE(enc.out.find("modify forms: not allowed"), std::string::npos) << enc.out;
    EXPECT_NE(enc.out.find("modify document assembly: not allowed"), std::string::npos) << enc.out;
    EXPECT_NE(run("pdfinfo " + q(dir / (std::string(p.name) + ".pdf"))).out.find("Pages:           3"),
              std::string::npos);

    // Reading back needs no password, because the user password is empty.
    auto read = reader::ReadPdf(shared(out->data));
    ASSERT_TRUE(read) << read.error().text();
    auto md = reader::ExtractTessellariumMetadata(read->info);
    ASSERT_TRUE(md) << md.error().text();
    EXPECT_EQ(md->FileUID, "AbCdEfGhIjK");
    // The caller must receive the very keys that were stored in the document, not a second set.
    EXPECT_EQ(md->ClaimEncryptionPrivateKey, out->keys.PrivateKey);
    EXPECT_EQ(md->Salt.size(), 64u);
    // The stored link is the completed one, with its fragment, although the bare kLink was passed
    // in.
    EXPECT_EQ(md->DocumentOptions.DigitalArchiveOptions.Uri,
              std::string(kLink) + "#ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=");
  }
}

TEST(AddMetadata, FlattensFormsKeepsOtherAnnotationsAndWorksWithoutLink) {
  testing::TempDir dir;
  // Without a link the empty key is accepted; the last part of this test has a link and no key,
  // which is an error.
  auto out = AddMetadata(Context::Background(), shared(formPdf()), "", "");
  ASSERT_TRUE(out) << out.error().text();
  expectChecks(out->data, dir, "form.pdf");
  auto text = run("pdftotext " + q(dir / "form.pdf") + " -", false).out;
  EXPECT_NE(text.find("Alice"), std::string::npos) << text;
  EXPECT_NE(text.find("Bern"), std::string::npos) << "an appearance is generated for the field without one";
  QPDF back;
  back.processMemoryFile("form", out->data.data(), out->data.size());
  // The flattening removes /AcroForm itself, and /PageLabels goes because AddMetadata names no
  // extra catalog entries to keep.
  EXPECT_FALSE(back.getRoot().hasKey("/AcroForm"));
  EXPECT_FALSE(back.getRoot().hasKey("/PageLabels"));
  auto annots = QPDFPageDocumentHelper(back).getAllPages()[0].getObjectHandle().getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  // Of three annotations one is left: both widgets went into the page's content.
  ASSERT_EQ(annots.getArrayNItems(), 1);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
  auto md = reader::ExtractTessellariumMetadata(reader::InfoDictionary::From(back.getTrailer().getKey("/Info")));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->FileUID, "");

  auto noKey = AddMetadata(Context::Background(), shared(testing::samplePdf(1)), kLink, "");
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().text(), "no digital archive encryption key");
}

TEST(AddEncryption, OwnerPasswordNeverHoldsAZeroByte) {
  // The first draw holds zero bytes: it is drawn again.
  std::vector<std::uint8_t> bytes(16, 0);
  // The second draw holds the bytes 1 to 16. The version and variant bits turn the seventh into
  // 0x47 and the ninth into 0x89, so no byte is zero and the draw is accepted.
  for (int i = 0; i < 16; ++i) bytes.push_back(std::uint8_t(i + 1));
  ScriptedRandom random(bytes);
  std::string in = testing::samplePdf(1);
  QPDF pdf;
  pdf.processMemoryFile("in", in.data(), in.size());
  QPDFWriter w(pdf);
  w.setOutputMemory();
  ASSERT_TRUE(addEncryption(w, random));
  w.write();
  // With no random bytes left the call must report an error before a password is set; w2 is not
  // written.
  ScriptedRandom exhausted({});
  QPDFWriter w2(pdf);
  EXPECT_FALSE(addEncryption(w2, exhausted));
}

TEST(PrepareForSigning, AppendsSignaturePagesIncrementallyForSeveralProducers) {
  testing::TempDir dir;
  for (const auto& p : kProducers) {
    SCOPED_TRACE(p.name);
    std::string in = p.make(2);
    // PrepareForSigning has no branch for this value: it gets to the appended pages by being
    // neither manual nor placeholder.
    auto opts = options("additional_page");
    opts.DigitalArchiveOptions.AddQrCode = true;
    opts.Locale = "de";
    auto out = PrepareForSigning(Context::Background(), shared(in), opts);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->data.substr(0, in.size()), in) << "the input stays an exact prefix";
    std::string name = std::string(p.name) + "-pages.pdf";
    expectChecks(out->data, dir, name);
    // The input has two pages, so the signature page is page 3: for the text here, for the
    // rendered picture and for SignaturePageStart below.
    auto text = run("pdftotext -f 3 -l 3 " + q(dir / name) + " -", false).out;
    EXPECT_NE(text.find("Signaturen"), std::string::npos) << text;
    auto png = run(fmt::format("pdftoppm -png -r 150 -f 3 -l 3 {} {}", q(dir / name), q(dir / p.name)));
    ASSERT_EQ(png.status, 0);
    // pdftoppm adds the page number to the output name, with a single digit for a document this
    // short.
    auto qr = run("zbarimg -q --raw " + q(dir / (std::string(p.name) + "-3.png")), false);
    EXPECT_EQ(qr.out, std::string(kLink) + "#ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=\n");
    auto read = reader::ReadPdf(shared(out->data));
    ASSERT_TRUE(read);
    auto md = reader::ExtractTessellariumMetadata(read->info);
    ASSERT_TRUE(md);
    EXPECT_EQ(md->DocumentOptions.SignaturePageStart, 3);
    // options() sets no branding, so the stored value is the default that PrepareForSigning fills
    // in.
    EXPECT_EQ(md->DocumentOptions.Branding, "tessellarium");
    EXPECT_EQ(md->DocumentOptions.Locale, "de");
  }
}

TEST(PrepareForSigning, SignaturePagesInEveryLanguage) {
  testing::TempDir dir;
  std::map<std::string, std::string> titles;
  for (const char* lang : {"de", "en", "fr", "it"}) {
    // An empty placement takes the same way as "additional_page".
    auto opts = options("");
    opts.Locale = lang;
    auto out = PrepareForSigning(Context::Background(), shared(testing::samplePdf(1)), opts);
    ASSERT_TRUE(out) << out.error().text();
    std::string name = std::string(lang) + ".pdf";
    expectChecks(out->data, dir, name);
    titles[lang] = run("pdftotext -f 2 -l 2 " + q(dir / name) + " -", false).out;
    // When the variable is set, its value is used as a path prefix under which the results are
    // kept after the temporary directory is gone.
    if (const char* dump = std::getenv("TESS_DUMP_PREPARED")) testing::writeFile(std::string(dump) + "-" + name, out->data);
  }
  EXPECT_NE(titles["en"].find("Signatures"), std::string::npos) << titles["en"];
  EXPECT_NE(titles["en"].find("Verify signatures"), std::string::npos) << titles["en"];
  // For the other languages a difference is enough: it shows that their texts are not simply the
  // English ones.
  EXPECT_NE(titles["de"], titles["en"]);
  EXPECT_NE(titles["fr"], titles["en"]);
  EXPECT_NE(titles["it"], titles["en"]);
  EXPECT_NE(titles["fr"], titles["it"]);
}

TEST(PrepareForSigning, ManualPlacementDrawsTheDigitalTwinCard) {
  testing::TempDir dir;
  std::string in = testing::samplePdf(2);
  // Resizes the pages to 600 by 800 in the raw bytes. The search starts from the beginning each
  // time and ends because a replaced size no longer matches.
  for (std::size_t p = in.find("595 842"); p != std::string::npos; p = in.find("595 842")) in.replace(p, 7, "600 800");
  // Keep the cross-reference offsets right: the replacement has the same length.
  auto opts = options("manual");
  opts.SignatureCount = 4;
  opts.DigitalArchiveOptions.AddQrCode = true;
  // Relative values are fractions of the page: 0.1 of 600 puts the left edge at 60, 0.1 of 800
  // puts the bottom at 80, and a height of 0.1 is 80 points, which times 2.5 gives the width of
  // 200. The 2 is the page, counted from 1.
  opts.DigitalArchiveOptions.QrCodePlacement = model::DigitalTwinQROptions{0.1, 0.1, 2, "relative", 0.1};
  auto out = PrepareForSigning(Context::Background(), shared(in), opts);
  ASSERT_TRUE(out) << out.error().text();
  expectChecks(out->data, dir, "manual.pdf");
  // 80 points high, 200 wide, left edge at 60, bottom at 80 (its top 640 below the top edge).
  QPDF back;
  back.processMemoryFile("manual", out->data.data(), out->data.size());
  auto pages = QPDFPageDocumentHelper(back).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  std::string content;
  // The streams are joined because the card is drawn by one appended after the page's own content.
  for (auto& s : pages[1].getPageContents()) {
    auto b = s.getStreamData();
    content.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }
  EXPECT_NE(content.find("200.0000 0 0 80.0000 60.0000 80.0000 cm"), std::string::npos) << content;
  EXPECT_EQ(back.getRoot().getKey("/PageLabels").isDictionary(), false) << "the sample has no page labels";
  auto png = run(fmt::format("pdftoppm -png -r 200 -f 2 -l 2 {} {}", q(dir / "manual.pdf"), q(dir / "manual")));
  ASSERT_EQ(png.status, 0);
  auto qr = run("zbarimg -q --raw " + q(dir / "manual-2.png"), false);
  EXPECT_EQ(qr.out, std::string(kLink) + "#ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=\n");
  if (const char* dump = std::getenv("TESS_DUMP_PREPARED")) {
    std::filesystem::copy_file(dir / "manual-2.png", std::string(dump) + "-manual-2.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  auto md = reader::ExtractTessellariumMetadata(reader::InfoDictionary::From(back.getTrailer().getKey("/Info")));
  ASSERT_TRUE(md);
  // Only SignatureCount was set to 4; prepareManual copies it into the maximum before storing the
  // options.
  EXPECT_EQ(md->DocumentOptions.SignatureCountMax, 4);
  EXPECT_EQ(reader::getMetadataString(reader::InfoDictionary::From(back.getTrailer().getKey("/Info")), "Title"), "")
      << "the rebuilt document starts from a new Info dictionary";

  // A placement on a page that does not exist draws nothing and does not fail.
  opts.DigitalArchiveOptions.QrCodePlacement->Page = 7;
  auto none = PrepareForSigning(Context::Background(), shared(in), opts);
  ASSERT_TRUE(none) << none.error().text();
  // "TessIm" is the prefix of the names drawImageOnPage gives its images, so it must be absent
  // when no card was drawn.
  EXPECT_EQ(none->data.find("TessIm"), std::string::npos);
}

// On a page turned by /Rotate the card lands where it was asked for on the page as shown, and
// reads upright there (zbar reports the code's orientation in the rendered page).
TEST(PrepareForSigning, ManualDigitalTwinFollowsThePageRotation) {
  testing::TempDir dir;
  // -90 has to behave like 270, and 0 shows the card on a page that isn't turned.
  for (int rotate : {0, 90, 180, 270, -90}) {
    SCOPED_TRACE(rotate);
    std::string base = testing::samplePdf(1);
    QPDF pdf;
    pdf.processMemoryFile("doc", base.data(), base.size());
    auto page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 600 800]"));
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    auto opts = options("manual");
    opts.DigitalArchiveOptions.AddQrCode = true;
    // With an empty positioning the numbers are points: left edge 50, bottom 60, height 80 and so
    // a width of 200.
    opts.DigitalArchiveOptions.QrCodePlacement = model::DigitalTwinQROptions{50, 60, 1, "", 80};
    auto out = PrepareForSigning(Context::Background(), shared(testing::written(pdf)), opts);
    ASSERT_TRUE(out) << out.error().text();
    // Adding 90 keeps a minus sign out of the file name: -90 gives rot0 and 270 gives rot360.
    std::string name = fmt::format("rot{}", rotate + 90);
    expectChecks(out->data, dir, name + ".pdf");
    // Only the card's place on the shown page is rendered: 200 by 80 points, its left edge at 50
    // and its bottom 60 above the shown page's bottom edge (which is 600 high when it lies on
    // its side).
    double top = (rotate % 180 == 0 ? 800 : 600) - 140;
    // Subtracting 140 takes off the 60 below the card and its own 80, so top is 660 on an upright
    // page and 460 on a sideways one. At 300 dpi the crop starts at x 208 and y 2750 or 1916 and
    // is 833 by 333 pixels; a card placed elsewhere would be cut off or missing.
    ASSERT_EQ(run(fmt::format("pdftoppm -png -r 300 -singlefile -x {} -y {} -W {} -H {} {} {}", 50 * 300 / 72,
                              int(top * 300 / 72), 200 * 300 / 72, 80 * 300 / 72, q(dir / (name + ".pdf")),
                              q(dir / name)))
                  .status,
              0);
    auto xml = run("zbarimg -q --xml " + q(dir / (name + ".png")), false).out;
    // A QR code can be decoded in whatever direction it lies, so finding the link doesn't prove
    // that the card is upright; the orientation is checked separately.
    EXPECT_NE(xml.find("orientation='UP'"), std::string::npos) << xml;
    EXPECT_NE(xml.find(kLink), std::string::npos) << xml;
  }
}

TEST(PrepareForSigning, ManualDigitalTwinOnDocumentsOfSeveralProducers) {
  testing::TempDir dir;
  for (const auto& p : kProducers) {
    SCOPED_TRACE(p.name);
    auto opts = options("manual");
    opts.DigitalArchiveOptions.AddQrCode = true;
    // A height of 100 makes the card 250 points wide, so it reaches from x 300 to 550 and fits on
    // the 595 point wide pages.
    opts.DigitalArchiveOptions.QrCodePlacement = model::DigitalTwinQROptions{300, 50, 1, "", 100};
    auto out = PrepareForSigning(Context::Background(), shared(p.make(2)), opts);
    ASSERT_TRUE(out) << out.error().text();
    std::string name = std::string(p.name) + "-manual.pdf";
    expectChecks(out->data, dir, name);
    auto png = run(fmt::format("pdftoppm -png -r 150 -f 1 -l 1 {} {}", q(dir / name), q(dir / p.name)));
    ASSERT_EQ(png.status, 0);
    auto qr = run("zbarimg -q --raw " + q(dir / (std::string(p.name) + "-1.png")), false);
    // Decoding from the rendered page shows that the card is visible on top of each generator's
    // content and not moved by a graphics state left over from it.
    EXPECT_EQ(qr.out, std::string(kLink) + "#ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=\n");
    auto md = reader::ExtractTessellariumMetadata(reader::ReadPdf(shared(out->data))->info);
    ASSERT_TRUE(md);
    EXPECT_EQ(md->FileUID, "AbCdEfGhIjK");
  }
}

TEST(PrepareForSigning, ExistingPadesSignatures) {
  std::string in = signedPdf();
  auto manual = options("manual");
  // No card is asked for, so prepareManual skips the rewrite and appends to the signed bytes.
  auto kept = PrepareForSigning(Context::Background(), shared(in), manual);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->data.substr(0, in.size()), in) << "only appended to: the signature stays valid";
  testing::TempDir dir;
  expectChecks(kept->data, dir, "signed.pdf");

  // The same options with a card now need a rewrite, which is refused. The placement given is a
  // valid one, so it isn't the cause of the error.
  manual.DigitalArchiveOptions.AddQrCode = true;
  manual.DigitalArchiveOptions.QrCodePlacement = model::DigitalTwinQROptions{10, 10, 1, "", 50};
  auto r = PrepareForSigning(Context::Background(), shared(in), manual);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "pades signatures exist");
  // Both values lead to appended signature pages, which a signed document doesn't get either.
  for (const char* placement : {"additional_page", ""}) {
    auto pages = PrepareForSigning(Context::Background(), shared(in), options(placement));
    ASSERT_FALSE(pages);
    EXPECT_EQ(pages.error().text(), "pades signatures exist");
  }
}

TEST(PrepareForSigning, OptionErrors) {
  auto noLink = options("manual");
  noLink.DigitalArchiveOptions.Uri.clear();
  // The link is checked before the placement is looked at, so the three give the same error.
  for (const char* placement : {"manual", "placeholder", "additional_page"}) {
    noLink.SignaturePlacement = placement;
    auto r = PrepareForSigning(Context::Background(), shared(testing::samplePdf(1)), noLink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no digital archive URI");
  }
  auto noPlacement = options("manual");
  // A card without a position is an error, unlike a position on a page that doesn't exist, which
  // is skipped.
  noPlacement.DigitalArchiveOptions.AddQrCode = true;
  auto r = PrepareForSigning(Context::Background(), shared(testing::samplePdf(1)), noPlacement);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "digital twin must be manually placed");
}

TEST(PrepareForSigning, PlaceholdersAreRecordedAndRemoved) {
  testing::TempDir dir;
  // Without placeholders: a new document with the metadata and no positions.
  auto plain = PrepareForSigning(Context::Background(), shared(testing::samplePdf(1)), options("placeholder"));
  ASSERT_TRUE(plain) << plain.error().text();
  expectChecks(plain->data, dir, "plain.pdf");
  auto md = reader::ExtractTessellariumMetadata(reader::ReadPdf(shared(plain->data))->info);
  ASSERT_TRUE(md);
  // Finding no placeholders is no error: the document is still rewritten with its metadata.
  EXPECT_TRUE(md->DocumentOptions.PlaceholderPositions.empty());

  // A text marker and an empty signature field.
  std::string base = testing::samplePdf(1);
  // The id inside the marker becomes the key of the recorded position. Just the marker is erased,
  // so "Sign here:" has to survive.
  std::string marker = "BT /F1 12 Tf 72 300 Td (Sign here: ##SIG{\"id\":\"buyer\"}) Tj ET";
  QPDF pdf;
  pdf.processMemoryFile("base", base.data(), base.size());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
  page.replaceKey("/Contents", pdf.newStream("BT /F1 24 Tf 72 720 Td (Page 1) Tj ET\n" + marker));
  // An empty signature field, listed both in the page's /Annots and in the form's /Fields, so that
  // the removal has to work in both places.
  QPDFObjectHandle field = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (seller) /Rect [300 100 480 172] /F 4 >>"));
  field.replaceKey("/P", page);
  // Shares the /Annots array with the field and must still be there afterwards.
  QPDFObjectHandle link = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Link /Rect [72 400 272 420] /A << /S /URI /URI (https://example.com/) >> >>"));
  page.replaceKey("/Annots", QPDFObjectHandle::newArray());
  page.getKey("/Annots").appendItem(field);
  page.getKey("/Annots").appendItem(link);
  pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
  pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(field);
  std::string in = written(pdf);

  auto out = PrepareForSigning(Context::Background(), shared(in), options("placeholder"));
  ASSERT_TRUE(out) << out.error().text();
  expectChecks(out->data, dir, "placeholders.pdf");
  auto read = reader::ReadPdf(shared(out->data));
  ASSERT_TRUE(read);
  auto md2 = reader::ExtractTessellariumMetadata(read->info);
  ASSERT_TRUE(md2);
  ASSERT_EQ(md2->DocumentOptions.PlaceholderPositions.size(), 2u);
  EXPECT_EQ(md2->DocumentOptions.PlaceholderPositions["seller"].PageNumber, 1);
  // For a signature field the recorded rectangle is the field's own /Rect.
  EXPECT_EQ(md2->DocumentOptions.PlaceholderPositions["seller"].Rectangle, (std::vector<double>{300, 100, 480, 172}));
  EXPECT_EQ(md2->DocumentOptions.PlaceholderPositions["buyer"].PageNumber, 1);
  auto text = run("pdftotext " + q(dir / "placeholders.pdf") + " -", false).out;
  EXPECT_EQ(text.find("##SIG"), std::string::npos) << text;
  EXPECT_NE(text.find("Sign here:"), std::string::npos) << text;
  QPDF back;
  back.processMemoryFile("out", out->data.data(), out->data.size());
  // The form dictionary itself stays, because preparePlaceholder keeps /AcroForm in the catalog;
  // just its list of fields ends up empty.
  EXPECT_EQ(back.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 0);
  auto annots = QPDFPageDocumentHelper(back).getAllPages()[0].getObjectHandle().getKey("/Annots");
  ASSERT_EQ(annots.getArrayNItems(), 1);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
}

TEST(RemoveSignatureFieldPlaceholders, RefusesAWidgetOutsideThePages) {
  auto doc = reader::CreatePdfReader(testing::samplePdf(1));
  ASSERT_TRUE(doc);
  std::map<std::string, model::SignaturePlaceholder> ph;
  // Page 2 of a document with one page. Object 99 needn't exist, since the page number is checked
  // before the annotations are searched.
  ph["x"] = model::SignaturePlaceholder{"signature_field", 2, {0, 0, 1, 1}, "", model::ObjectRef{99, 0}};
  auto r = removeSignatureFieldPlaceholdersIfNeeded(*doc, ph);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid page number 2");
  // The lower limit: pages count from 1, so 0 must be refused and not turned into an index.
  ph["x"].PageNumber = 0;
  EXPECT_EQ(removeSignatureFieldPlaceholdersIfNeeded(*doc, ph).error().text(), "invalid page number 0");
}

}  // namespace
}  // namespace tess::pdf::writer
