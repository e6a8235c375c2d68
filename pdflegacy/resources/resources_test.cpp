/*
 * Checks translation fallbacks, built-in images and fonts, and rotation against the data compiled
 * into the program. Expected texts and sizes are those of the embedded files, so changing a file
 * can require changing the values here. The translation tests share the process-wide cache, so
 * they must not depend on which runs first.
 */
#include "pdflegacy/resources/resources.hpp"

#include <gtest/gtest.h>

namespace tess::pdflegacy::resources {
namespace {

TEST(LegacyTranslations, LocalesAndFallbacks) {
  struct Case {
    std::string locale, key, want;
  } cases[] = {
      {"fr", "signature.aes", "AES"},
      {"de", "signature.aes", "FES"},
      {"de", "signature.qes.zertes.full", "Qualifizierte elektronische Signatur (CH)"},
      {"it", "signature.nameProvidedBySigner", "Nome deciso dal firmatario"},
      // No table for "es": English.
      {"es", "signature.pes.full", "Professional electronic signature"},
      // No table holds the key "signature.%s.full" forms for "aes": the key itself.
      {"de", "signature.aes.full", "signature.aes.full"},
      {"en", "no.such.key", "no.such.key"},
  };
  for (const auto& c : cases) EXPECT_EQ(trans(c.locale, c.key), c.want) << c.locale << " " << c.key;
}

TEST(LegacyTranslations, OnlyTheFourLocalesLoad) {
  EXPECT_TRUE(loadLocale("it"));
  // This fails although trans answers "es" in English: the fallback belongs to trans, not to
  // loading.
  auto r = loadLocale("es");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "locale \"es\" not found");
}

TEST(LegacyResources, BuiltInImagesAndFaces) {
  auto seal = pdf::writer::DecodeImage(SealPNG());
  auto pen = pdf::writer::DecodeImage(PenPNG());
  ASSERT_TRUE(seal && pen);
  EXPECT_EQ(seal->width, 128);
  EXPECT_EQ(seal->height, 128);
  EXPECT_EQ(pen->width, 48);
  EXPECT_EQ(pen->height, 48);
  for (auto font : {RobotoRegular(), RobotoMedium(), ScriptFont()}) {
    auto face = LoadFontFace(font, 31);
    ASSERT_TRUE(face);
    // At 72 dpi 31 points are 31 pixels, and the face height has to exceed that for each font.
    EXPECT_GT(face->height(), 31);
  }
  EXPECT_FALSE(LoadFontFace("not a font", 12));
}

TEST(LegacyRotateImage, MultiplesOfNinetyOnly) {
  Image img;
  // Unequal sides make a quarter turn visible, since width and height swap.
  img.width = 960;
  img.height = 468;
  // Four bytes per pixel, all zero, so the one red byte set next marks where the corner lands.
  img.rgba.assign(std::size_t(960) * 468 * 4, 0);
  img.rgba[0] = 255;  // the top-left pixel is red
  struct Case {
    double degrees;
    int w, h;
  } cases[] = {{90, 468, 960}, {-90, 468, 960}, {180, 960, 468}, {270, 468, 960}, {360, 960, 468}, {0, 960, 468}};
  for (const auto& c : cases) {
    auto r = RotateImage(img, c.degrees);
    ASSERT_TRUE(r) << c.degrees;
    EXPECT_EQ(r->width, c.w) << c.degrees;
    EXPECT_EQ(r->height, c.h) << c.degrees;
  }
  // Clockwise: the top-left corner goes to the top-right at 90, to the bottom-left at -90.
  EXPECT_EQ(RotateImage(img, 90)->at(467, 0).r, 255);
  // A quarter turn gives an image 468 wide and 960 high, so its last column is 467 and its last
  // row 959.
  EXPECT_EQ(RotateImage(img, -90)->at(0, 959).r, 255);
  auto bad = RotateImage(img, 45);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "image can only be rotated by 90 degree increments");
}

}  // namespace
}  // namespace tess::pdflegacy::resources
