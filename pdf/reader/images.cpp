/*
 * Decodes image XObjects into 16-bit RGBA pixels and uses those pixels to recognise placeholder
 * images and read a colour from them. Decode checks dimensions, colour space and data length
 * first, so the per-pixel loop can index the raw bytes without further checks. ExtractXImages
 * walks a page's content operations and returns the undecoded image streams. The two placeholder
 * functions each decode the image they are given afresh, sharing no state, and
 * IsQrCodePlaceholderImage does so only after a cheap look at the dictionary.
 */
#include "pdf/reader/images.hpp"

#include <set>

#include <fmt/format.h>

#include "pdf/reader/content.hpp"
#include "pdf/reader/limits.hpp"
#include "pdf/reader/text.hpp"

namespace tess::pdf::reader {

namespace {

// 67,108,864 pixels, so 8192 x 8192 is just accepted. It also sets the read limits in Decode: 8
// bytes per pixel covers four 16-bit components, and 2 bytes covers one 16-bit mask sample.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// A missing or non-integer entry reads as 0, which Decode rejects as a dimension, depth or
// component count, and treats as "no mask" for a mask's depth.
int intKey(QPDFObjectHandle d, const char* k) {
  auto v = d.getKey(k);
  return v.isInteger() ? int(v.getIntValue()) : 0;
}

// Components of a colour space: 1 (gray), 3 (RGB), 4 (CMYK); 0 when unsupported.
int components(QPDFObjectHandle cs) {
  if (cs.isName()) {
    auto n = cs.getName();
    if (n == "/DeviceGray" || n == "/G" || n == "/CalGray") return 1;
    if (n == "/DeviceRGB" || n == "/RGB" || n == "/CalRGB") return 3;
    if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
    return 0;
  }
  // Array forms need a second item, since ICCBased keeps its profile stream there. Other array
  // kinds, such as Indexed, end at 0, and Decode then refuses the image.
  if (cs.isArray() && cs.getArrayNItems() >= 2) {
    auto kind = cs.getArrayItem(0);
    if (kind.isName() && kind.getName() == "/ICCBased") {
      auto s = cs.getArrayItem(1);
      if (s.isStream()) {
        // Only the component counts that a pixel is read with; others would read past the data.
        int count = intKey(s.getDict(), "/N");
        return count == 1 || count == 3 || count == 4 ? count : 0;
      }
    }
    if (kind.isName() && (kind.getName() == "/CalRGB")) return 3;
    if (kind.isName() && (kind.getName() == "/CalGray")) return 1;
  }
  return 0;
}

// Scales one sample to 0..65535, so full intensity is 65535 at every depth (8 bits: 255 * 257).
// Depths below 8 are read from a single byte, highest bits first: 4 bits at offset 4 of byte 0x3A
// give shift 0, v = 10 and 10 * 65535 / 15 = 43690. The caller must pass a depth of 1, 2, 4, 8 or
// 16 and an offset inside the data.
uint16_t sample(const std::string& data, size_t bitOffset, int bpc) {
  if (bpc == 8) return uint16_t(uint8_t(data[bitOffset / 8]) * 257);
  if (bpc == 16) return uint16_t((uint8_t(data[bitOffset / 8]) << 8) | uint8_t(data[bitOffset / 8 + 1]));
  unsigned byte = uint8_t(data[bitOffset / 8]);
  unsigned shift = 8 - unsigned(bpc) - unsigned(bitOffset % 8);
  unsigned v = (byte >> shift) & ((1u << bpc) - 1);
  return uint16_t(v * 65535 / ((1u << bpc) - 1));
}

}  // namespace

Result<DecodedImage> DecodedImage::Decode(QPDFObjectHandle image) {
  // Exceptions raised while reading the PDF objects become failed results.
  try {
    if (!image.isStream()) return fail("not an image");
    auto d = image.getDict();
    DecodedImage img;
    img.width_ = intKey(d, "/Width");
    img.height_ = intKey(d, "/Height");
    if (img.width_ <= 0 || img.height_ <= 0 || int64_t(img.width_) * img.height_ > kMaxPixels)
      return fail("image: invalid dimensions");
    int bpc = intKey(d, "/BitsPerComponent");
    int n = components(d.getKey("/ColorSpace"));
    if (n == 0 || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
      return fail("image: unsupported colour space or bit depth");
    std::string data;
    // JPEG and other lossy formats are not decoded: their pixels are never exact, and their
    // decoders size buffers from the embedded header rather than from the PDF's dimensions.
    if (!ReadStreamBounded(image, data, size_t(kMaxPixels) * 8)) return fail("image: data cannot be decoded");
    size_t rowBits = size_t(img.width_) * size_t(n) * size_t(bpc);
    // Each row starts on a byte boundary: 10 RGB pixels at 1 bit take 30 bits, hence 4 bytes.
    size_t rowBytes = (rowBits + 7) / 8;
    if (data.size() < rowBytes * size_t(img.height_)) return fail("image: not enough data");
    // Alpha from a soft mask of the same size, when there is one.
    std::string alpha;
    // An empty alpha string means "no usable mask". A mask that cannot be read or is too short is
    // cleared, and the image is then decoded as opaque rather than refused.
    int abpc = 0;
    auto smask = d.getKey("/SMask");
    if (smask.isStream() && intKey(smask.getDict(), "/Width") == img.width_ &&
        intKey(smask.getDict(), "/Height") == img.height_) {
      abpc = intKey(smask.getDict(), "/BitsPerComponent");
      // Only the depths that the sample reader handles; any other mask is left out.
      if ((abpc == 1 || abpc == 2 || abpc == 4 || abpc == 8 || abpc == 16) &&
          (!ReadStreamBounded(smask, alpha, size_t(kMaxPixels) * 2) ||
           alpha.size() < (size_t(img.width_) * size_t(abpc) + 7) / 8 * size_t(img.height_)))
        alpha.clear();
    }
    img.pixels_.resize(size_t(img.width_) * size_t(img.height_));
    for (int y = 0; y < img.height_; y++) {
      for (int x = 0; x < img.width_; x++) {
        size_t bit = size_t(y) * rowBytes * 8 + size_t(x) * size_t(n) * size_t(bpc);
        Color16 c;
        if (n == 1) {
          c.r = c.g = c.b = sample(data, bit, bpc);
        } else if (n == 3) {
          c.r = sample(data, bit, bpc);
          c.g = sample(data, bit + size_t(bpc), bpc);
          c.b = sample(data, bit + 2 * size_t(bpc), bpc);
        } else {
          auto k = sample(data, bit + 3 * size_t(bpc), bpc);
          // Each ink is inverted and scaled by the inverse of black, so k = 65535 gives black
          // whatever the inks. The largest product, 65535 * 65535, still fits in 32 unsigned bits.
          auto conv = [&](uint16_t v) { return uint16_t((65535 - v) * uint32_t(65535 - k) / 65535); };
          c.r = conv(sample(data, bit, bpc));
          c.g = conv(sample(data, bit + size_t(bpc), bpc));
          c.b = conv(sample(data, bit + 2 * size_t(bpc), bpc));
        }
        c.a = 65535;
        if (!alpha.empty()) {
          size_t arow = (size_t(img.width_) * size_t(abpc) + 7) / 8;
          c.a = sample(alpha, size_t(y) * arow * 8 + size_t(x) * size_t(abpc), abpc);
        }
        img.pixels_[size_t(y) * size_t(img.width_) + size_t(x)] = c;
      }
    }
    return img;
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

Result<Color16> DecodedImage::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return fail(fmt::format("pixel ({}, {}) out of range", x, y));
  return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

Result<std::map<std::string, QPDFObjectHandle>> ExtractXImages(QPDFPageObjectHelper page) {
  auto content = PageContentBytes(page);
  if (!content) return fail(content.error());
  auto cs = ContentStream::Parse(*content);
  if (!cs) return fail(cs.error());
  std::map<std::string, QPDFObjectHandle> out;
  std::set<std::string> seen;
  auto xobjects = PageResources(page).getKey("/XObject");
  for (const auto& op : cs->operations()) {
    if (op.op != "Do" || op.operands.size() != 1) continue;
    if (op.operands[0].kind != Operand::Kind::Name) continue;  // skipped, as the page goes on
    const std::string& name = op.operands[0].value;
    // Recorded before the lookup, so a name that is missing or is not an image is also tried only
    // once.
    if (!seen.insert(name).second) continue;
    try {
      if (!xobjects.isDictionary()) continue;
      auto x = xobjects.getKey("/" + name);
      if (!x.isStream()) continue;
      auto st = x.getDict().getKey("/Subtype");
      if (st.isName() && st.getName() == "/Image") out[name] = x;
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
  }
  return out;
}

Result<bool> IsQrCodePlaceholderImage(QPDFObjectHandle image) {
  try {
    if (!image.isStream()) return fail("not an image");
    auto d = image.getDict();
    // Rules out non-square images without decoding them.
    if (intKey(d, "/Width") != intKey(d, "/Height")) return false;
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  // An image that cannot be decoded here (JPEG, JPX, indexed colour, ...) is an ordinary
  // picture of the template, not a placeholder: placeholders are written losslessly.
  auto img = DecodedImage::Decode(image);
  if (!img) return false;
  int w = img->width(), h = img->height();
  // The comparison is exact and includes alpha, so a corner that a mask makes even slightly
  // transparent does not match. In a 1 x 1 image all four corners are the same pixel, so it can
  // never pass.
  const std::pair<std::pair<int, int>, Color16> corners[] = {
      {{0, 0}, {65535, 0, 0, 65535}},
      {{w - 1, 0}, {0, 65535, 0, 65535}},
      {{0, h - 1}, {0, 0, 65535, 65535}},
      {{w - 1, h - 1}, {65535, 65535, 65535, 65535}},
  };
  for (const auto& [xy, want] : corners) {
    auto c = img->at(xy.first, xy.second);
    if (!c) return fail(c.error());
    if (!(*c == want)) return false;
  }
  return true;
}

Result<Color16> ExtractBgColorFromPlaceholderImage(QPDFObjectHandle image) {
  auto img = DecodedImage::Decode(image);
  if (!img) return fail(img.error());
  // Takes the middle of the second row: (50, 1) for a width of 100. An image one row high gives
  // the out-of-range error of at().
  return img->at(img->width() / 2, 1);
}

}  // namespace tess::pdf::reader
