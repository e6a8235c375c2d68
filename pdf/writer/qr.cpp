/*
 * Turns text or a ready module matrix into a square QR picture in which every module covers the
 * same whole number of pixels. One path loads the encoder at run time, encodes the text and fills
 * an RGBA image in memory. The other takes modules already encoded and streams them through libpng
 * into a string, reusing a single row buffer. Both raise too small a size to one pixel per module
 * and split leftover pixels between the margins.
 */
#include "pdf/writer/qr.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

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
  // Raised before the division below, so ppm is at least 1 even for a zero or negative size.
  if (size < n) size = n;
  if (size > 20000) return fail("qr: image too large");
  const int ppm = size / n;
  // With size 300 and 37 modules, ppm is 8, the code covers 296 pixels and offset is 2.
  const int offset = (size - n * ppm) / 2;
  Image img;
  img.width = img.height = size;
  img.rgba.resize(std::size_t(size) * std::size_t(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int mx = (x - offset), my = (y - offset);
      bool dark = false;
      // The sign checks must precede the division: -1 / ppm truncates to 0 when ppm exceeds 1,
      // which would smear the first module into the margin.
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

namespace {

void appendToString(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void noFlush(png_structp) {}
// libpng requires that an error handler not return; the message is dropped and the 1 makes setjmp
// report failure.
[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

struct QRLayout {
  const unsigned char* modules;
  int width;   // modules a side
  int scale;   // pixels a module
  int origin;  // the first pixel of the first module, in both directions
  int size;    // pixels a side
};

// What cairo's PNG writer gives an opaque image: 8-bit RGB, a white background colour, the
// library's default filters and compression. `row` holds 3 * size bytes. libpng's errors jump
// back to the caller's setjmp, so nothing here owns memory.
void writeQRImage(png_structp png, png_infop info, const QRLayout& q, png_byte* row) {
  const auto size = std::size_t(q.size);
  png_set_IHDR(png, info, png_uint_32(q.size), png_uint_32(q.size), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color_16 white{};
  white.red = white.green = white.blue = white.gray = 255;
  png_set_bKGD(png, info, &white);
  png_write_info(png, info);
  // -2 matches neither a module row nor -1, so the first pass always fills the buffer, even when
  // it starts in the margin.
  int held = -2;  // the module row in `row`; -1: a row outside the code
  for (int y = 0; y < q.size; ++y) {
    const int t = y - q.origin;
    const int my = t >= 0 && t < q.width * q.scale ? t / q.scale : -1;
    if (my != held) {
      std::fill(row, row + size * 3, png_byte{255});
      for (int mx = 0; my >= 0 && mx < q.width; ++mx) {
        if ((q.modules[std::size_t(my) * std::size_t(q.width) + std::size_t(mx)] & 1) == 0) continue;
        png_byte* p = row + std::size_t(q.origin + mx * q.scale) * 3;
        std::fill(p, p + std::size_t(q.scale) * 3, png_byte{0});
      }
      held = my;
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
}

}  // namespace

Result<std::string> QRCodePNG(const unsigned char* modules, int width, int quietZone, int size) {
  if (modules == nullptr || width <= 0 || quietZone < 0) return fail("png: no QR code");
  const int span = width + 2 * quietZone;
  if (size < span) size = span;
  const int scale = size / span;
  // For 21 modules, quiet zone 4 and size 100: span 29, scale 3, 13 pixels left over, so origin is
  // 6 + 12 = 18.
  const QRLayout layout{modules, width, scale, (size - span * scale) / 2 + quietZone * scale, size};

  std::string out;
  std::vector<png_byte> row(std::size_t(size) * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (png == nullptr) return fail("png: cannot start the encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("png: cannot start the encoder");
  }
  // `out` and `row` are built before this point, so they are still destroyed normally when an
  // error jumps back here; `png` and `info` are not reassigned after it, so both remain valid to
  // free.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("png: encoding failed");
  }
  png_set_write_fn(png, &out, appendToString, noFlush);
  writeQRImage(png, info, layout, row.data());
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace tess::pdf::writer
