/*
 * Checks the card by drawing it and probing or counting pixels of exact colours, and the raster
 * helpers under it by encoding and decoding small images. Fixture supplies a theme, texts and a
 * badge with colours far apart, so a count of one colour in a box tells whether an element is
 * there. Text is antialiased, so its pixels are counted against a low minimum, while flat areas
 * are compared at single points.
 */
#include "pdf/writer/signature_card.hpp"

#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "pdf/resources/resources.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

Image solid(int w, int h, Rgba c) {
  Image img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {c.r, c.g, c.b, c.a});
  return img;
}

// Pixels of exactly colour c inside the box [x0, x1) x [y0, y1).
int count(const Image& img, Rgba c, int x0, int y0, int x1, int y1) {
  int n = 0;
  // Clipped to the image, so a box may reach past its edges.
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) n += img.at(x, y) == c ? 1 : 0;
  return n;
}

// The first five match the theme values in Fixture, so both must change together; the badge and
// signature colours are those of the images the tests encode.
const Rgba kPrimary{0x20, 0x40, 0xC0, 255}, kGrey100{0xE0, 0xE0, 0xE0, 255}, kGrey500{0x00, 0xAA, 0x00, 255},
    kGrey600{0xAA, 0x00, 0xAA, 255}, kGrey900{0x11, 0x22, 0x33, 255}, kBadge{0xFF, 0x00, 0x00, 255},
    kSignature{0x00, 0x00, 0xFF, 255};

struct Fixture {
  std::map<std::string, std::string> colors{{"color.brandPrimary600", "2040C0"}, {"color.grey100", "E0E0E0"},
                                            {"color.grey500", "00AA00"},        {"color.grey600", "AA00AA"},
                                            {"color.grey900", "112233"}};
  std::map<std::string, std::string> texts{{"signatureCard.ses", "SES"},
                                           {"signatureCard.qes", "QES (%s)"},
                                           {"signatureCard.zertes", "CH"},
                                           {"signatureCard.signedVia", "Signed with %s"},
                                           {"signatureCard.sealedVia", "Sealed by Tessellarium"}};
  bool withBadge = true;
  std::string signaturePng;
  // The callbacks hold a pointer to the fixture, so it must outlive what is returned here, and
  // later changes to its members show through resources already made.
  CallResources res() {
    CallResources r;
    // An unknown key gives an empty text, as a theme without the value does.
    r.theme = [this](std::string_view k) { return colors[std::string(k)]; };
    r.trans = [this](std::string_view k) {
      auto it = texts.find(std::string(k));
      return it == texts.end() ? std::string(k) : it->second;
    };
    r.resource = [this](std::string_view k) -> Result<std::optional<std::string>> {
      if (!withBadge || k != "signatureCard.badge.image") return std::optional<std::string>();
      auto png = EncodePNG(solid(100, 50, kBadge));
      if (!png) return fail(png.error());
      return std::optional<std::string>(*png);
    };
    // Any reference yields signaturePng, so the tests only need SignatureImage to be non-empty.
    r.externalResource = [this](std::string_view) -> Result<std::string> { return signaturePng; };
    r.regularFont = std::string(resources::RegularFont());
    r.boldFont = std::string(resources::BoldFont());
    return r;
  }
};

TEST(SignatureCard, LayoutOfA500PixelCard) {
  Fixture f;
  model::SignatureOptions o;
  o.Name = "Anna Muster";
  o.LegalWeight = "qes";
  o.Jurisdiction = "zertes";
  o.FreeTextLineOne = "Line one";
  o.FreeTextLineTwo = "Zürich";
  o.AddDate = true;
  o.SignedAt = Time::FromUnix(1709596800 + 3600, 0, 3600);  // 2024-03-05 01:00 at +01:00
  auto card = GenerateSignatureCard(500, o, f.res());
  ASSERT_TRUE(card) << card.error().text();
  EXPECT_EQ(card->width, 500);
  EXPECT_EQ(card->height, 200);
  if (const char* dump = std::getenv("TESS_DUMP_CARD")) testing::writeFile(dump, EncodePNG(*card).value());
  // m = 2.78, t = 22.2: the accent bar is 4m wide, the grey frame m wide around the panel.
  EXPECT_EQ(card->at(3, 100), kPrimary);
  // This point lies right of 2m = 5.6, in the part of the bar that is painted again over the white
  // panel.
  EXPECT_EQ(card->at(9, 100), kPrimary);
  // The panel covers rows 2.78 to 197.2, so rows 1 and 198 are pure frame; so is column 499, as
  // the panel ends at 497.2.
  EXPECT_EQ(card->at(250, 1), kGrey100);
  EXPECT_EQ(card->at(250, 198), kGrey100);
  EXPECT_EQ(card->at(499, 100), kGrey100);
  EXPECT_EQ(card->at(380, 120), (Rgba{255, 255, 255, 255}));
  // Badge: 88 pixels wide, top-right corner at (477, 22).
  EXPECT_EQ(card->at(390, 23), kBadge);
  EXPECT_EQ(card->at(476, 23), kBadge);
  // The badge spans columns 389 to 476 and starts at row 22, so these points lie just outside its
  // right, left and top edges.
  EXPECT_NE(card->at(479, 23), kBadge);
  EXPECT_NE(card->at(388, 23), kBadge);
  EXPECT_NE(card->at(430, 21), kBadge);
  // Name in the top area, left edge at t.
  EXPECT_GT(count(*card, kGrey900, 22, 16, 366, 70), 50);
  EXPECT_EQ(count(*card, kGrey900, 0, 0, 21, 200), 0);
  // Legal-weight line at the bottom (baseline 177.8), line two above it (baseline 150).
  EXPECT_GT(count(*card, kGrey500, 22, 160, 480, 180), 20);
  // The bottom line must not reach up into the lines above it.
  EXPECT_EQ(count(*card, kGrey500, 0, 0, 500, 155), 0);
  EXPECT_GT(count(*card, kGrey600, 22, 130, 480, 152), 20);
  EXPECT_GT(count(*card, kGrey600, 22, 95, 366, 118), 20);  // line one (baseline 116.7)
}

TEST(SignatureCard, LegalWeightTexts) {
  Fixture f;
  auto res = f.res();
  struct Case {
    const char* weight;
    const char* jurisdiction;
    const char* want;
  } cases[] = {
      {"qes", "zertes", "Signed with QES (CH)"},
      {"standard", "", "Signed with SES"},
      {"seal", "", "Sealed by Tessellarium"},
      {"aes", "", "Signed with signatureCard.aes"},  // a missing translation gives back its key
  };
  // "standard" is looked up as ses. The seal text has no "%s" and stays as it is, and only the qes
  // text has a place for the jurisdiction.
  for (const auto& c : cases) {
    model::SignatureOptions o;
    o.LegalWeight = c.weight;
    o.Jurisdiction = c.jurisdiction;
    EXPECT_EQ(signatureCardLegalWeightText(o, res), c.want) << c.weight;
  }
  // With this text empty the weight has nowhere to go, so the whole line is empty.
  f.texts["signatureCard.signedVia"] = "";
  model::SignatureOptions o;
  o.LegalWeight = "ses";
  EXPECT_EQ(signatureCardLegalWeightText(o, f.res()), "");
}

TEST(SignatureCard, EmailNameHiddenLineSignatureImageAndNoBadge) {
  Fixture f;
  f.withBadge = false;
  model::SignatureOptions o;
  o.Email = "anna@example.com";
  o.HideBottomLineOne = true;
  o.LegalWeight = "ses";
  auto card = GenerateSignatureCard(360, o, f.res());
  ASSERT_TRUE(card) << card.error().text();
  EXPECT_EQ(card->width, 360);
  EXPECT_EQ(card->height, 144);
  EXPECT_GT(count(*card, kGrey900, 0, 0, 360, 144), 30) << "the e-mail stands in for the name";
  EXPECT_EQ(count(*card, kGrey500, 0, 0, 360, 144), 0) << "the legal-weight line is hidden";
  EXPECT_EQ(count(*card, kBadge, 0, 0, 360, 144), 0);

  // With a signature image the name is not drawn; the image fits u by 24m at (t, t).
  auto png = EncodePNG(solid(400, 100, kSignature));
  ASSERT_TRUE(png);
  f.signaturePng = *png;
  o.SignatureImage = "data:image/png;base64,...";
  card = GenerateSignatureCard(500, o, f.res());
  ASSERT_TRUE(card) << card.error().text();
  EXPECT_EQ(count(*card, kGrey900, 0, 0, 500, 200), 0);
  // 400x100 fits 344x66.7 as 267x67 (height bound).
  EXPECT_EQ(card->at(23, 23), kSignature);
  // One point near the far corner and one past the right edge bound the scaled size from both
  // sides.
  EXPECT_EQ(card->at(22 + 260, 22 + 60), kSignature);
  EXPECT_NE(card->at(22 + 275, 40), kSignature);

  // A signature image that cannot be decoded fails the card; the name does not step in.
  f.signaturePng = "not an image";
  EXPECT_FALSE(GenerateSignatureCard(500, o, f.res()));
}

// The width comes from a rectangle stored in the document: one that no canvas can hold is
// refused, never turned into an integer it does not fit.
TEST(SignatureCard, RefusesAWidthNoCanvasHolds) {
  Fixture f;
  model::SignatureOptions o;
  o.Name = "Anna Muster";
  // NaN fails every comparison, so it is the negated range test that catches it; 1e20 and infinity
  // lie above the upper limit, -1e20 and 0.5 below the lower one.
  for (double w : {1e20, -1e20, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 0.5}) {
    SCOPED_TRACE(w);
    auto card = GenerateSignatureCard(w, o, f.res());
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error().text(), "canvas: invalid size");
  }
}

TEST(SignatureCard, PngEncodingRoundTrips) {
  // Opaque pixels pass the premultiplied surface unchanged, so the comparison can be exact: (3 *
  // 255 + 127) / 255 is 3 again.
  auto png = EncodePNG(solid(7, 3, Rgba{1, 2, 3, 255}));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto back = DecodeImage(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(back->at(6, 2), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(ParseHexColor("#203346"), (Rgba{32, 51, 70, 255}));
  EXPECT_EQ(ParseHexColor("fff"), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(ParseHexColor(""), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(ParseHexColor("zzzzzz"), (Rgba{0, 0, 0, 255}));
}

TEST(DecodeImage, JpegGifAndHostileInput) {
  // A JPEG written by an independent encoder.
  Image src = solid(16, 8, Rgba{0, 128, 255, 255});
  std::string jpg;
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size));
  };
  stbi_write_jpg_to_func(sink, &jpg, 16, 8, 4, src.rgba.data(), 95);
  auto j = DecodeImage(jpg);
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ(j->width, 16);
  EXPECT_EQ(j->height, 8);
  // JPEG is lossy, so the channels are compared with a tolerance.
  EXPECT_NEAR(j->at(8, 4).b, 255, 6);
  EXPECT_NEAR(j->at(8, 4).r, 0, 6);
  // The smallest GIF: one red pixel.
  const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0, 0x2c, 0, 0,
                               0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'};
  auto g = DecodeImage(std::string_view(reinterpret_cast<const char*>(gif), sizeof gif));
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->width, 1);
  EXPECT_EQ(g->at(0, 0), (Rgba{255, 0, 0, 255}));
  // Truncated and oversized images are refused.
  auto png = EncodePNG(solid(20, 20, Rgba{1, 1, 1, 255})).value();
  // Signature and header chunk take 33 bytes, so 40 leave the size readable but cut off the
  // pixels.
  EXPECT_FALSE(DecodeImage(png.substr(0, 40)));
  std::string huge = png;
  // A PNG holds its width at bytes 16 to 19 and its height at 20 to 23, high byte first, so this
  // turns 20 into 0x7f7f0014. The header alone is enough to refuse it, before memory for pixels is
  // taken.
  huge[16] = huge[17] = huge[20] = huge[21] = 0x7f;  // 2 billion by 2 billion pixels
  EXPECT_FALSE(DecodeImage(huge));
  EXPECT_FALSE(DecodeImage(""));
}

}  // namespace
}  // namespace tess::pdf::writer
