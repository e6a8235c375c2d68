#include "pdf/writer/qr.hpp"

#include <memory>
#include <string>

#include "pdf/writer/qrencode_lib.hpp"

namespace tess::pdf::writer {

Result<Image> QRCodeImage(std::string_view text, int size, Rgba fg, Rgba bg) {
  if (text.empty()) return fail("qr: no content");
  std::string s(text);
  auto qr = qrencode::Load();
  if (!qr) return fail(qr.error());
  auto code = (*qr)->own((*qr)->encodeData(int(s.size()), reinterpret_cast<const unsigned char*>(s.data()), 0, QR_ECLEVEL_M));
  if (!code) return fail("qr: content too long");
  const int n = code->width;
  if (size < n) size = n;
  if (size > 20000) return fail("qr: image too large");
  const int ppm = size / n;
  const int offset = (size - n * ppm) / 2;
  Image img;
  img.width = img.height = size;
  img.rgba.resize(std::size_t(size) * std::size_t(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int mx = (x - offset), my = (y - offset);
      bool dark = false;
      if (mx >= 0 && my >= 0 && mx < n * ppm && my < n * ppm) dark = code->data[(my / ppm) * n + (mx / ppm)] & 1;
      Rgba c = dark ? fg : bg;
      std::uint8_t* p = &img.rgba[(std::size_t(y) * std::size_t(size) + std::size_t(x)) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return img;
}

}  // namespace tess::pdf::writer
