/*
 * Builds small PDFs in memory, frames them and checks the result from two sides: the object
 * structure through QPDF, and the visible page through the command-line tools qpdf, pdftoppm,
 * zbarimg and pdftotext, which the tests need on the machine. templatePdf and documentPdf supply
 * the inputs, and linkRect finds a link on the first output page by its URI. The expected
 * coordinates follow from the sample sizes and from the factors 0.9 and 0.86 in the framing code,
 * so a change to either side has to be made in both. The last test calls copyLinkAnnotation
 * directly, without a page.
 */
#include "pdf/writer/watermark.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stb_image_write.h>

#include "pdf/reader/metadata.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;
using testing::kLink;
using testing::kKey;
using testing::shared;
using testing::written;

// The text expected after kLink in the scanned QR code. The comparison is exact, so this has to
// change together with the completed link.
const char* kFragment = "#ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=";

// A QR placeholder: a square image with red, green, blue and white corners on a pale background.
QPDFObjectHandle placeholderImage(QPDF& pdf, int side) {
  // Three bytes per pixel and no filter, so the stream length has to be width x height x 3; for a
  // side of 240 that is 172800 bytes.
  std::string px(std::size_t(side * side * 3), '\0');
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      unsigned char c[3] = {0xee, 0xf2, 0xf7};
      // The corners overwrite the pale colour set just above. Row 0 is the top of the image, and a
      // side of at least 2 is needed for four distinct corners.
      if (x == 0 && y == 0) c[0] = 255, c[1] = 0, c[2] = 0;
      if (x == side - 1 && y == 0) c[0] = 0, c[1] = 255, c[2] = 0;
      if (x == 0 && y == side - 1) c[0] = 0, c[1] = 0, c[2] = 255;
      if (x == side - 1 && y == side - 1) c[0] = 255, c[1] = 255, c[2] = 255;
      // Rows follow each other without padding: with a side of 240, the green corner at x = 239, y
      // = 0 starts at byte 717.
      std::copy(c, c + 3, px.begin() + std::ptrdiff_t((y * side + x) * 3));
    }
  }
  QPDFObjectHandle img = pdf.newStream(px);
  auto d = img.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  d.replaceKey("/Width", QPDFObjectHandle::newInteger(side));
  d.replaceKey("/Height", QPDFObjectHandle::newInteger(side));
  d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return img;
}

// A square JPEG logo (red with a white corner), as templates usually carry one.
QPDFObjectHandle jpegLogo(QPDF& pdf, int side) {
  std::string rgb;
  for (int i = 0; i < side * side; ++i) rgb += i == side * side - 1 ? "\xff\xff\xff" : "\xff\x00\x00";
  std::string jpg;
  // The encoder may hand over its output in several pieces, so the callback appends to the string
  // and does not assign.
  auto sink = [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size)); };
  stbi_write_jpg_to_func(sink, &jpg, side, side, 3, rgb.data(), 90);
  QPDFObjectHandle img = pdf.newStream();
  // The data is already JPEG, so the filter is declared along with it and there are no decode
  // parameters.
  img.replaceStreamData(jpg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  auto d = img.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  d.replaceKey("/Width", QPDFObjectHandle::newInteger(side));
  d.replaceKey("/Height", QPDFObjectHandle::newInteger(side));
  d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return img;
}

// A template: page 1 portrait, page 2 landscape; each with a grey band, the text
// "Signed by {{NAME}}", a QR placeholder (unless withQR is false), a square JPEG logo (with
// withLogo) and two links, one of which has an action without a URI.
std::string templatePdf(int pages = 2, bool withQR = true, bool withLogo = false) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  for (int i = 0; i < pages; ++i) {
    // Page 1 is the portrait one and any further page is landscape. The widths equal those of the
    // sample documents as shown, so the template is placed at scale 1 and its coordinates carry
    // over unchanged.
    double w = i == 0 ? 595 : 842, h = i == 0 ? 842 : 595;
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    QPDFObjectHandle res = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
    res.getKey("/Font").replaceKey("/F1", font);
    // Doubled braces are fmt's escape for one, so four of them leave the two that the placeholder
    // {{NAME}} needs in the page text.
    std::string content = fmt::format("0.85 g 0 0 {} 80 re f 0 g BT /F1 14 Tf 20 30 Td (Signed by {{{{NAME}}}}) Tj ET\n", w);
    if (withQR) {
      res.getKey("/XObject").replaceKey("/QR", pdf.makeIndirectObject(placeholderImage(pdf, 240)));
      // The unit square of the image is scaled to 70 x 70 with its left edge at w - 80: 515 on the
      // portrait page, 762 on the landscape one.
      content += fmt::format("q 70 0 0 70 {} 5 cm /QR Do Q\n", w - 80);
    }
    if (withLogo) {
      res.getKey("/XObject").replaceKey("/Logo", pdf.makeIndirectObject(jpegLogo(pdf, 32)));
      content += "q 40 0 0 40 10 5 cm /Logo Do Q\n";
    }
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", pdf.newStream(content));
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    // This link covers exactly the area of the QR image, from w - 80 to w - 10 and from 5 to 75.
    annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
        fmt::format("<< /Type /Annot /Subtype /Link /Rect [{} 5 {} 75] /A << /S /URI /URI (https://brand.example.com/) >> >>",
                    w - 80, w - 10))));
    // The action lacks its URI, so copyLinkAnnotation reports an error for it. The framing has to
    // skip this link and still succeed.
    annots.appendItem(pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI >> >>")));
    page.replaceKey("/Annots", annots);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  return written(pdf);
}

// A document of `pages` pages ("Page N" at 72/720), a link on page 1, optionally turned.
std::string documentPdf(int pages, int rotate = 0) {
  std::string base = testing::samplePdf(pages);
  QPDF pdf;
  // QPDF reads from this buffer without copying it, so base must live as long as pdf.
  pdf.processMemoryFile("doc", base.data(), base.size());
  auto all = QPDFPageDocumentHelper(pdf).getAllPages();
  QPDFObjectHandle first = all[0].getObjectHandle();
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  // The border has a width of 1 on purpose: linkRect expects [ 0 0 0 ] in the output, which shows
  // that the copy resets it.
  annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Link /Rect [72 400 272 420] /Border [0 0 1] /A << /S /URI /URI (https://example.com/) >> >>")));
  first.replaceKey("/Annots", annots);
  if (rotate != 0) {
    // Only /Rotate changes. The link's rectangle stays in unrotated page coordinates, so the
    // framing has to turn it.
    for (auto& p : all) p.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
  }
  return written(pdf);
}

// Looks at the first page only and checks on the way that the link has no border. When no link
// matches, it records a test failure and returns an empty rectangle, so the caller's own
// comparisons go on.
QPDFObjectHandle::Rectangle linkRect(QPDF& pdf, std::string_view uri) {
  auto page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
  for (auto a : page.getKey("/Annots").aitems()) {
    if (a.getKey("/A").getKey("/URI").isString() && a.getKey("/A").getKey("/URI").getStringValue() == uri) {
      EXPECT_EQ(a.getKey("/Border").unparse(), "[ 0 0 0 ]");
      return a.getKey("/Rect").getArrayAsRectangle();
    }
  }
  ADD_FAILURE() << "no link to " << uri;
  return {};
}

TEST(Watermark, PortraitPageIsFramedWithQRTextsAndLinks) {
  testing::TempDir dir;
  std::string doc = documentPdf(2);
  // The second placeholder occurs nowhere in the template, which shows that a replacement without
  // a match is no error.
  auto out = AddMetadataAndWatermark(Context::Background(), shared(doc), shared(templatePdf()),
                                     {{"{{NAME}}", "Alice Example"}, {"{{NOWHERE}}", "x"}}, kLink, true, kKey);
  ASSERT_TRUE(out) << out.error().text();
  testing::writeFile(dir / "framed.pdf", out->data);
  auto check = run("qpdf --check " + q(dir / "framed.pdf"));
  EXPECT_EQ(check.status, 0) << check.out;

  // The QR code leads to the completed archive link.
  auto png = run(fmt::format("pdftoppm -png -r 150 -f 1 -l 1 {} {}", q(dir / "framed.pdf"), q(dir / "framed")));
  ASSERT_EQ(png.status, 0) << png.out;
  auto qr = run("zbarimg -q --raw " + q(dir / "framed-1.png"), false);
  // zbarimg ends its output with a line break, hence the one added here.
  EXPECT_EQ(qr.out, std::string(kLink) + kFragment + "\n");

  // Texts: the template's placeholder replaced; the document's text scaled by 0.9, centred and
  // on the page's top edge.
  auto text = run("pdftotext -f 1 -l 1 " + q(dir / "framed.pdf") + " -", false).out;
  EXPECT_NE(text.find("Signed by Alice Example"), std::string::npos) << text;
  EXPECT_EQ(text.find("{{NAME}}"), std::string::npos) << text;
  testing::writeFile(dir / "doc.pdf", doc);
  // Returns xMin, yMin, xMax and yMax of the first word "Page" on page 1, or four zeros if it is
  // not found.
  auto wordBox = [&](const std::string& file) {
    auto bbox = run("pdftotext -bbox -f 1 -l 1 " + q(dir / file) + " -", false).out;
    auto at = bbox.find(">Page<");
    std::array<double, 4> b{};
    if (at == std::string::npos) return b;
    auto line = bbox.substr(bbox.rfind("<word", at), at - bbox.rfind("<word", at));
    std::sscanf(line.c_str(), "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &b[0], &b[1], &b[2], &b[3]);
    return b;
  };
  auto before = wordBox("doc.pdf"), after = wordBox("framed.pdf");
  // Guards against the zeros of a failed search, with which the comparisons below would say
  // nothing about the placement.
  ASSERT_GT(before[2], 0);
  EXPECT_NEAR(after[0], before[0] * 0.9 + (595 - 595 * 0.9) / 2, 0.1);
  // pdftotext measures y from the top of the page. As the top edges coincide, the distance is just
  // scaled, with no offset.
  EXPECT_NEAR(after[1], before[1] * 0.9, 0.1) << "the top edge stays on the page's top edge";
  EXPECT_NEAR(after[2] - after[0], (before[2] - before[0]) * 0.9, 0.1);

  QPDF res;
  res.processMemoryFile("out", out->data.data(), out->data.size());
  auto pages = QPDFPageDocumentHelper(res).getAllPages();
  // The framed page replaces the first one, so the number of pages stays the same.
  ASSERT_EQ(pages.size(), 2u);
  auto box = pages[0].getMediaBox().getArrayAsRectangle();
  EXPECT_EQ(box.urx, 595);
  EXPECT_EQ(box.ury, 842);
  // The document's link moved and scaled with the page, the template's link kept; the link
  // without a URI is left out.
  auto r = linkRect(res, "https://example.com/");
  // The side margin is (595 - 535.5) / 2 = 29.75, so the left edge moves from 72 to 94.55.
  EXPECT_NEAR(r.llx, 72 * 0.9 + 29.75, 0.01);
  // PDF coordinates start at the bottom, where the reduced page leaves 84.2 free: 400 becomes 360
  // + 84.2 = 444.2.
  EXPECT_NEAR(r.lly, 400 * 0.9 + 842 * 0.1, 0.01);
  EXPECT_NEAR(r.urx, 272 * 0.9 + 29.75, 0.01);
  auto t = linkRect(res, "https://brand.example.com/");
  // Template and page are both 595 wide, so the template's scale is 1 and the link stays at 595 -
  // 80 = 515.
  EXPECT_NEAR(t.llx, 515, 0.01);
  // Three links go in, one from the document and two from the template; the one without a URI does
  // not come out.
  EXPECT_EQ(pages[0].getObjectHandle().getKey("/Annots").getArrayNItems(), 2);
  // Page 2 comes through unchanged; metadata and protection as AddMetadata writes them.
  EXPECT_TRUE(res.isEncrypted());
  auto again = reader::ReadPdf(shared(out->data));
  ASSERT_TRUE(again);
  EXPECT_TRUE(reader::HasTessellariumSalt(again->info));
  auto p2 = run("pdftotext -f 2 -l 2 " + q(dir / "framed.pdf") + " -", false).out;
  EXPECT_NE(p2.find("Page 2"), std::string::npos);
}

TEST(Watermark, RotatedAndSquarePagesUseTheLandscapeTemplate) {
  testing::TempDir dir;
  // These two turns swap width and height, so the 595 x 842 page is shown as landscape; the output
  // box below has to be 842 x 595 with the rotation already applied.
  for (int rotate : {90, 270}) {
    SCOPED_TRACE(rotate);
    auto out = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1, rotate)), shared(templatePdf()),
                                       {{"{{NAME}}", "Bob"}}, kLink, true, kKey);
    ASSERT_TRUE(out) << out.error().text();
    std::string name = fmt::format("rot{}", rotate);
    testing::writeFile(dir / (name + ".pdf"), out->data);
    QPDF res;
    res.processMemoryFile("out", out->data.data(), out->data.size());
    auto pages = QPDFPageDocumentHelper(res).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    auto box = pages[0].getMediaBox().getArrayAsRectangle();
    EXPECT_EQ(box.urx, 842) << "the page as shown";
    EXPECT_EQ(box.ury, 595);
    // The link keeps its place on the page as shown, scaled by 0.86.
    auto r = linkRect(res, "https://example.com/");
    // The link is 200 wide and 20 high before the turn. Afterwards the sides are swapped, giving
    // 17.2 by 172 at the factor 0.86.
    EXPECT_NEAR(r.urx - r.llx, 20 * 0.86, 0.01);
    EXPECT_NEAR(r.ury - r.lly, 200 * 0.86, 0.01);
    auto png = run(fmt::format("pdftoppm -png -r 150 {} {}", q(dir / (name + ".pdf")), q(dir / name)));
    ASSERT_EQ(png.status, 0);
    auto qr = run("zbarimg -q --raw " + q(dir / (name + "-1.png")), false);
    EXPECT_EQ(qr.out, std::string(kLink) + kFragment + "\n");
    auto text = run("pdftotext " + q(dir / (name + ".pdf")) + " -", false).out;
    EXPECT_NE(text.find("Signed by Bob"), std::string::npos) << text;
  }
}

TEST(Watermark, Failures) {
  // addQR is off, so missing QR codes cannot be the cause: the template is refused because it has
  // one page, although a portrait document would use just that page.
  auto oneTemplatePage = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1)), shared(templatePdf(1)),
                                                 {}, kLink, false, kKey);
  EXPECT_FALSE(oneTemplatePage);
  auto noQr = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1)), shared(templatePdf(2, false)), {},
                                      kLink, true, kKey);
  ASSERT_FALSE(noQr);
  EXPECT_EQ(noQr.error().text(), "no digital archive QR-Codes added");
  // A square JPEG logo is no placeholder: beside one the placeholder is replaced, alone it
  // leaves the template without QR codes.
  auto logoOnly = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1)),
                                          shared(templatePdf(2, false, true)), {}, kLink, true, kKey);
  ASSERT_FALSE(logoOnly);
  EXPECT_EQ(logoOnly.error().text(), "no digital archive QR-Codes added");
  auto logoAndQr = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1)),
                                           shared(templatePdf(2, true, true)), {}, kLink, true, kKey);
  EXPECT_TRUE(logoAndQr) << logoAndQr.error().text();
  // Without the flag, or without a link, placeholders stay and nothing fails.
  for (const auto& [link, flag] : {std::pair<std::string, bool>{kLink, false}, {"", true}}) {
    auto out = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1)), shared(templatePdf()), {}, link,
                                       flag, link.empty() ? "" : kKey);
    ASSERT_TRUE(out) << out.error().text();
    testing::TempDir dir;
    testing::writeFile(dir / "f.pdf", out->data);
    run(fmt::format("pdftoppm -png -r 150 {} {}", q(dir / "f.pdf"), q(dir / "f")));
    // An empty scan result shows that the placeholder was left as it is and no code was drawn.
    EXPECT_EQ(run("zbarimg -q --raw " + q(dir / "f-1.png"), false).out, "");
  }
  // The template has its placeholders and the link is set, so the empty key is the one thing wrong
  // with this call.
  auto noKey = AddMetadataAndWatermark(Context::Background(), shared(documentPdf(1)), shared(templatePdf()), {}, kLink,
                                       true, "");
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().text(), "no digital archive encryption key");
}

TEST(CopyLinkAnnotation, ActionsAndDestinations) {
  // A null object is not a dictionary, so it gets the same answer as any other wrong type.
  EXPECT_EQ(copyLinkAnnotation(QPDFObjectHandle::newNull()).error().text(), "link is nil");
  EXPECT_EQ(copyLinkAnnotation(QPDFObjectHandle::parse("<< /A 5 >>")).error().text(),
            "link.A is not a PdfObjectDictionary");
  EXPECT_EQ(copyLinkAnnotation(QPDFObjectHandle::parse("<< /A << /S /URI >> >>")).error().text(), "URI is nil");
  // A link without an action is valid: the copy then carries just its destination.
  auto dest = copyLinkAnnotation(QPDFObjectHandle::parse("<< /Dest [1 /XYZ 0 0 0] >>"));
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->getKey("/Dest").unparse(), "[ 1 /XYZ 0 0 0 ]");
  // Action and destination are copied independently, so a link that has both keeps both.
  auto named = copyLinkAnnotation(QPDFObjectHandle::parse("<< /Dest /Chapter1 /A << /S /URI /URI (x) >> >>"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->getKey("/Dest").getName(), "/Chapter1");
  EXPECT_EQ(named->getKey("/A").getKey("/URI").getStringValue(), "x");
  // A string destination is neither an array nor a name. It is left out of the copy, and the call
  // still succeeds.
  auto other = copyLinkAnnotation(QPDFObjectHandle::parse("<< /Dest (str) >>"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->hasKey("/Dest"));
}

}  // namespace
}  // namespace tess::pdf::writer
