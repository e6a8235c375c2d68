#pragma once
// Image XObjects drawn by a page, and the QR-code placeholder images of watermark templates
// (square, with red, green, blue and white corners).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/result.hpp"

namespace tess::pdf::reader {

// A colour as 16-bit red, green, blue and alpha.
struct Color16 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color16&, const Color16&) = default;
};

// An image XObject decoded to pixels.
class DecodedImage {
 public:
  static Result<DecodedImage> Decode(QPDFObjectHandle image);
  int width() const { return width_; }
  int height() const { return height_; }
  // The pixel at column x, row y (row 0 at the top).
  Result<Color16> at(int x, int y) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Color16> pixels_;
};

// The image XObjects the page draws with "Do", by resource name (each once); forms are not
// looked into.
Result<std::map<std::string, QPDFObjectHandle>> ExtractXImages(QPDFPageObjectHelper page);
Result<bool> IsQrCodePlaceholderImage(QPDFObjectHandle image);
Result<Color16> ExtractBgColorFromPlaceholderImage(QPDFObjectHandle image);

}  // namespace tess::pdf::reader
