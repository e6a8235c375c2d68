#pragma once
// Raster drawing for the cards placed into PDF pages: a canvas on a cairo image surface with
// TrueType faces (FreeType), rounded and plain rectangles, hex colours, images, text drawn at a
// position with measurement and word wrapping; image decoding (PNG, JPEG, GIF), Catmull-Rom
// scaling and PNG encoding.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tess::pdf::writer {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#rgb", "rgb", "#rrggbb", "rrggbb", "#rrggbbaa" or "rrggbbaa". Anything else (also the empty
// text) gives opaque black.
Rgba ParseHexColor(std::string_view hex);

// A raster image with straight (not premultiplied) RGBA pixels, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4

  bool empty() const { return width <= 0 || height <= 0; }
  Rgba at(int x, int y) const {
    const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  }
};

// Decodes a PNG, JPEG or GIF (its first frame). Images above 100 megapixels are refused.
Result<Image> DecodeImage(std::string_view bytes);
// Scales to exactly w by h pixels with the Catmull-Rom kernel.
Result<Image> ResizeImage(const Image& img, int w, int h);
Result<std::string> EncodePNG(const Image& img);

// A TrueType face at a size in pixels (one point = one pixel, 72 dpi as the cards use).
class FontFace {
 public:
  static Result<FontFace> Load(std::string_view ttf, double size);
  // The same face at another size (the font is not read again).
  FontFace WithSize(double size) const;
  double size() const;
  // The face's line height (ascent + descent + line gap) at this size.
  double height() const;
  double ascent() const;

  FontFace(const FontFace&);
  FontFace& operator=(const FontFace&);
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();

  struct Impl;
  const Impl* impl() const { return impl_.get(); }

 private:
  explicit FontFace(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class Canvas {
 public:
  // A transparent canvas of w by h pixels.
  static Result<Canvas> New(int w, int h);

  int width() const;
  int height() const;

  void SetColor(Rgba c);
  void FillRectangle(double x, double y, double w, double h);
  void FillRoundedRectangle(double x, double y, double w, double h, double r);
  // The outline of a rounded rectangle, centred on its edges, in the current colour.
  void StrokeRoundedRectangle(double x, double y, double w, double h, double r, double lineWidth);
  void FillPolygon(const std::vector<std::pair<double, double>>& points);
  void DrawImage(const Image& img, int x, int y);

  void SetFont(const FontFace& face);
  // Width of the text in the current font (advance of its glyphs).
  double MeasureString(std::string_view text) const;
  // Lines of at most `width` (words are kept whole; "\n" breaks a line).
  std::vector<std::string> WordWrap(std::string_view text, double width) const;
  // Draws one line with its baseline at y.
  void DrawString(std::string_view text, double x, double baseline);
  // Draws one line whose line box starts at `top` (baseline = top + the face's height).
  void DrawStringTop(std::string_view text, double x, double top);
  const FontFace* font() const;

  Image ToImage() const;

  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;
  ~Canvas();

 private:
  struct Impl;
  explicit Canvas(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Shrinks the font from `start` in steps of 0.5 until `text` stays on one line within
// `maxWidth` (or the size would reach 0); the canvas keeps the last face loaded.
Result<void> scaleFontSizeToFit(Canvas& canvas, std::string_view ttf, std::string_view text, double start,
                                double maxWidth);

}  // namespace tess::pdf::writer
