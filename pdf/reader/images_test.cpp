/*
 * Builds small PDF images in memory and checks how the reader recognises placeholder images,
 * decodes samples and lists the images a page draws. Most tests start from one helper that turns a
 * pixel function into a plain RGB stream, then change a dictionary entry or the stream data, so
 * that a single property decides the outcome. The QPDF is declared first in each test and is
 * therefore destroyed after the handles that belong to it.
 */
#include "pdf/reader/images.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace tess::pdf::reader {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Rows run from the top and pixels from the left, three bytes each with no padding between rows,
// so an 8 x 8 image holds 8 * 8 * 3 = 192 bytes. No filter is set, so the bytes are the samples
// themselves.
QPDFObjectHandle rgbImage(QPDF& q, int w, int h, const std::function<Rgb(int, int)>& px) {
  std::string data;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      auto c = px(x, y);
      data += char(c.r);
      data += char(c.g);
      data += char(c.b);
    }
  auto s = QPDFObjectHandle::newStream(&q, data);
  auto d = s.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return s;
}

// Corners red, green, blue, white; everything else the background.
Rgb placeholderPixel(int x, int y, int w, int h, Rgb bg) {
  if (x == 0 && y == 0) return {255, 0, 0};
  if (x == w - 1 && y == 0) return {0, 255, 0};
  if (x == 0 && y == h - 1) return {0, 0, 255};
  if (x == w - 1 && y == h - 1) return {255, 255, 255};
  return bg;
}

TEST(Images, PlaceholderRecognitionAndBackground) {
  QPDF q;
  q.emptyPDF();
  Rgb bg{10, 20, 30};
  auto ph = rgbImage(q, 8, 8, [&](int x, int y) { return placeholderPixel(x, y, 8, 8, bg); });
  auto yes = IsQrCodePlaceholderImage(ph);
  ASSERT_TRUE(yes) << yes.error().text();
  EXPECT_TRUE(*yes);
  auto color = ExtractBgColorFromPlaceholderImage(ph);
  ASSERT_TRUE(color);
  // An 8-bit channel widens to 16 bits by a factor of 257, which maps 255 exactly to 65535 and 10
  // to 2570. Alpha is full because the image has no soft mask.
  EXPECT_EQ(*color, (Color16{10 * 257, 20 * 257, 30 * 257, 65535}));

  // With one pixel all four corners coincide, so they cannot hold four different colours.
  auto one = rgbImage(q, 1, 1, [](int, int) { return Rgb{255, 0, 0}; });
  EXPECT_FALSE(*IsQrCodePlaceholderImage(one));
  // The corner colours are right here; the one extra row alone has to rule the image out.
  auto oblong = rgbImage(q, 40, 41, [&](int x, int y) { return placeholderPixel(x, y, 40, 41, bg); });
  EXPECT_FALSE(*IsQrCodePlaceholderImage(oblong));
  // One channel of the last corner is 254 instead of 255, which shows that the corners must match
  // exactly, without tolerance.
  auto wrongCorner = rgbImage(q, 8, 8, [&](int x, int y) {
    return x == 7 && y == 7 ? Rgb{254, 255, 255} : placeholderPixel(x, y, 8, 8, bg);
  });
  EXPECT_FALSE(*IsQrCodePlaceholderImage(wrongCorner));
}

// Square images the decoder does not read (lossy, indexed, unknown filters) are no
// placeholders, and asking is no failure.
TEST(Images, UndecodableSquareImagesAreNoPlaceholders) {
  QPDF q;
  q.emptyPDF();
  auto jpeg = rgbImage(q, 8, 8, [](int, int) { return Rgb{255, 0, 0}; });
  // The dictionary still says 8 x 8, so the shape gives no reason for a refusal and the answer
  // depends on the data.
  jpeg.replaceStreamData("\xff\xd8\xff\xe0 not really a jpeg", QPDFObjectHandle::newName("/DCTDecode"),
                         QPDFObjectHandle::newNull());
  auto jpx = rgbImage(q, 8, 8, [](int, int) { return Rgb{255, 0, 0}; });
  jpx.replaceStreamData("jpx", QPDFObjectHandle::newName("/JPXDecode"), QPDFObjectHandle::newNull());
  auto indexed = rgbImage(q, 8, 8, [](int, int) { return Rgb{255, 0, 0}; });
  // A palette of two colours, red and green; the 1 is the highest index, not the number of
  // entries.
  indexed.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Indexed /DeviceRGB 1 <ff000000ff00>]"));
  auto shortData = rgbImage(q, 8, 8, [](int, int) { return Rgb{255, 0, 0}; });
  // One byte where the dictionary promises 192: the data ends inside the first pixel.
  shortData.replaceStreamData("\xff", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  for (auto& img : {jpeg, jpx, indexed, shortData}) {
    auto r = IsQrCodePlaceholderImage(img);
    // This checks that the question was answered at all; the answer itself, false, is checked
    // next. An error here would mean that an ordinary photo on a page counts as a failure.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(*r);
  }
}

// A soft mask of the image's size is its alpha only at a sample depth the decoder reads; a
// mask with a depth of 0, a negative one or one that does not divide a byte is ignored.
TEST(Images, SoftMaskOfUnreadableDepthIsIgnored) {
  QPDF q;
  q.emptyPDF();
  // Depth 8 is the control that proves the mask is found and applied; without it the test would
  // pass even if masks were never read.
  for (int depth : {0, -8, 3, 7, 32, 8}) {
    auto img = rgbImage(q, 4, 4, [](int, int) { return Rgb{9, 8, 7}; });
    // 4 x 4 samples of 32 bits take 64 bytes, the most any depth in the list needs, so no mask is
    // dropped merely for being too short.
    auto mask = QPDFObjectHandle::newStream(&q, std::string(64, '\x80'));
    auto md = mask.getDict();
    md.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    md.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    md.replaceKey("/Width", QPDFObjectHandle::newInteger(4));
    md.replaceKey("/Height", QPDFObjectHandle::newInteger(4));
    md.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    md.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(depth));
    img.getDict().replaceKey("/SMask", mask);
    auto decoded = DecodedImage::Decode(img);
    ASSERT_TRUE(decoded) << depth << ": " << decoded.error().text();
    auto c = decoded->at(3, 3);
    ASSERT_TRUE(c);
    // A mask that is read gives 0x80 * 257 = 32896; an ignored one leaves the pixel opaque at
    // 65535. The colour has to be the same either way.
    EXPECT_EQ(c->a, depth == 8 ? 0x80 * 257 : 65535) << depth;
    EXPECT_EQ(c->r, 9 * 257) << depth;
  }
}

// An ICC-based colour space is read with its component count only when that is 1, 3 or 4.
TEST(Images, IccComponentCountsOutsideGrayRgbCmykAreRefused) {
  QPDF q;
  q.emptyPDF();
  for (int count : {2, 5, -1, 0, 1, 3, 4}) {
    auto profile = QPDFObjectHandle::newStream(&q, "");
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(count));
    auto cs = QPDFObjectHandle::newArray();
    cs.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    cs.appendItem(profile);
    // One byte per component of the single pixel. The lower bound of 1 keeps a count of -1 from
    // turning into a huge size_t.
    auto img = QPDFObjectHandle::newStream(&q, std::string(size_t(std::max(count, 1)), '\x40'));
    auto d = img.getDict();
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(1));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(1));
    d.replaceKey("/ColorSpace", cs);
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    auto decoded = DecodedImage::Decode(img);
    EXPECT_EQ(bool(decoded), count == 1 || count == 3 || count == 4) << count;
  }
}

TEST(Images, DrawnImagesOncePerNameAndNotInsideForms) {
  QPDF q;
  q.emptyPDF();
  auto img = q.makeIndirectObject(rgbImage(q, 2, 2, [](int, int) { return Rgb{1, 2, 3}; }));
  auto inner = q.makeIndirectObject(rgbImage(q, 2, 2, [](int, int) { return Rgb{4, 5, 6}; }));
  // The form draws /Inner from its own resources, so a search that went into forms would report a
  // second image.
  auto form = QPDFObjectHandle::newStream(&q, "/Inner Do");
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  auto formRes = QPDFObjectHandle::newDictionary();
  auto formX = QPDFObjectHandle::newDictionary();
  formX.replaceKey("/Inner", inner);
  formRes.replaceKey("/XObject", formX);
  form.getDict().replaceKey("/Resources", formRes);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  auto xobj = QPDFObjectHandle::newDictionary();
  xobj.replaceKey("/Im1", img);
  xobj.replaceKey("/Fm1", q.makeIndirectObject(form));
  auto res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/XObject", xobj);
  page.replaceKey("/Resources", res);
  // Im1 is drawn twice, and the last Do has a number where a name belongs; it has to be passed
  // over without failing the page.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, "q /Im1 Do Q q /Im1 Do Q /Fm1 Do 5 Do"));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  auto images = ExtractXImages(QPDFPageObjectHelper(q.getAllPages()[0]));
  ASSERT_TRUE(images) << images.error().text();
  ASSERT_EQ(images->size(), 1u);
  // Keys are the resource names without their leading slash.
  EXPECT_EQ(images->begin()->first, "Im1");
}

}  // namespace
}  // namespace tess::pdf::reader
