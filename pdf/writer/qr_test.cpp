#include "pdf/writer/qr.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qrencode.h>

#include "pdf/writer/digital_twin.hpp"
#include "pdf/resources/resources.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;

// zbar wants a quiet zone: put the code on a white margin of `pad` pixels.
Image pad(const Image& img, int pad) {
  Image out{img.width + 2 * pad, img.height + 2 * pad, {}};
  out.rgba.assign(std::size_t(out.width) * std::size_t(out.height) * 4, 255);
  for (int y = 0; y < img.height; ++y)
    std::copy_n(&img.rgba[std::size_t(y) * std::size_t(img.width) * 4], std::size_t(img.width) * 4,
                &out.rgba[((std::size_t(y + pad)) * std::size_t(out.width) + std::size_t(pad)) * 4]);
  return out;
}

std::string decode(const Image& img) {
  testing::TempDir dir;
  testing::writeFile(dir / "qr.png", EncodePNG(img).value());
  auto r = run("zbarimg -q --raw " + q(dir / "qr.png"), false);
  EXPECT_EQ(r.status, 0) << r.out;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

const char* kLink = "https://archive.example.com/d/AbCdEfGhIjK#q83vEjRWeJq80vEjRWeJq80vEjRWeJq80vEjRWeJo=&xor-b58";

TEST(QRCode, DecodesToTheLinkWithModuleColourAndNoQuietZone) {
  auto img = QRCodeImage(kLink, 300);
  ASSERT_TRUE(img) << img.error().text();
  EXPECT_EQ(img->width, 300);
  EXPECT_EQ(img->height, 300);
  EXPECT_EQ(decode(pad(*img, 40)), kLink);
  // No quiet zone: the finder pattern's corner module starts at the centring offset.
  int off = 0;
  while (off < 300 && img->at(off, off) != kQrModuleColor) ++off;
  EXPECT_LT(off, 10);
  EXPECT_EQ(img->at(off, off), kQrModuleColor);
  // Too small a size gives one pixel per module.
  auto tiny = QRCodeImage(kLink, 5);
  ASSERT_TRUE(tiny);
  EXPECT_GT(tiny->width, 20);
  EXPECT_EQ(tiny->at(0, 0), kQrModuleColor);
  EXPECT_FALSE(QRCodeImage("", 100));
}

// The picture QRCodePNG writes, drawn whole as the QR images were before: white, with every dark
// module filled in.
Image drawnWhole(const QRcode& code, int quietZone, int size) {
  const int span = code.width + 2 * quietZone;
  size = std::max(size, span);
  const int scale = size / span, offset = (size - span * scale) / 2;
  Image img{size, size, std::vector<std::uint8_t>(std::size_t(size) * std::size_t(size) * 4, 255)};
  for (int my = 0; my < code.width; ++my)
    for (int mx = 0; mx < code.width; ++mx) {
      if ((code.data[my * code.width + mx] & 1) == 0) continue;
      for (int y = 0; y < scale; ++y)
        for (int x = 0; x < scale; ++x) {
          const std::size_t i = (std::size_t(offset + (my + quietZone) * scale + y) * std::size_t(size) +
                                 std::size_t(offset + (mx + quietZone) * scale + x)) * 4;
          img.rgba[i] = img.rgba[i + 1] = img.rgba[i + 2] = 0;
        }
    }
  return img;
}

// Written a row at a time, the PNG holds the same bytes as cairo's writer gives the whole picture:
// sizes that are and are not a multiple of the module count, below it, and the defaults.
TEST(QRCodePNG, SameBytesAsThePictureDrawnWhole) {
  const std::string texts[] = {"HC1:6BFOXN%TS3DH0YOJ58S S-W5HDC *M0II5XHC9B5G2+$N", std::string(kLink), "x"};
  for (const auto& text : texts) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_Q),
                                                         &QRcode_free);
    ASSERT_TRUE(code);
    for (int quiet : {0, 4}) {
      for (int size : {1, code->width + 2 * quiet, 100, 333, 400, 600, 1001}) {
        SCOPED_TRACE(fmt::format("{} modules, quiet zone {}, {} px", code->width, quiet, size));
        auto png = QRCodePNG(code->data, code->width, quiet, size);
        ASSERT_TRUE(png) << png.error().text();
        EXPECT_TRUE(*png == EncodePNG(drawnWhole(*code, quiet, size)).value());
      }
    }
  }
  EXPECT_FALSE(QRCodePNG(nullptr, 21, 4, 100));
}

TEST(DigitalTwinCard, CarriesADecodableQrCode) {
  CallResources res;
  res.theme = [](std::string_view k) { return k == "color.grey100" ? std::string("E0E0E0") : std::string("444444"); };
  res.trans = [](std::string_view k) {
    return k == "digitalTwin.title" ? std::string("Digital twin")
                                    : std::string("Scan the code to open the original document in the archive.");
  };
  res.regularFont = std::string(resources::RegularFont());
  res.boldFont = std::string(resources::BoldFont());
  auto card = generateDigitalArchiveQrCodeField(kLink, 500, res);
  ASSERT_TRUE(card) << card.error().text();
  if (const char* dump = std::getenv("TESS_DUMP_TWIN")) testing::writeFile(dump, EncodePNG(*card).value());
  EXPECT_EQ(card->width, 500);
  EXPECT_EQ(card->height, 200);
  EXPECT_EQ(card->at(1, 100), (Rgba{0xE0, 0xE0, 0xE0, 255}));
  EXPECT_EQ(card->at(10, 100), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(decode(*card), kLink);
}

}  // namespace
}  // namespace tess::pdf::writer
