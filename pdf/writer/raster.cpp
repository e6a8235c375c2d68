/*
 * Draws on cairo image surfaces and moves pixels between them and the straight RGBA of Image.
 * Encoded bytes are decoded and scaled by the stb libraries, then premultiplied by toSurface when
 * they are drawn or written as PNG; fromSurface undoes that when a canvas is read back. A font is
 * parsed by FreeType and handed to a cairo font face that owns it, and other sizes share that
 * face. A Canvas keeps a current colour and font, so SetColor and SetFont come before the calls
 * that draw with them.
 */
#include "pdf/writer/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image.h>
#include <stb_image_resize.h>

namespace tess::pdf::writer {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At four bytes a pixel this allows buffers up to 400 MB. The products compared with it are
// computed in std::size_t, as two large int sides would overflow an int.
constexpr std::size_t kMaxPixels = 100'000'000;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A cairo ARGB32 (premultiplied) surface holding the image.
SurfacePtr toSurface(const Image& img) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height));
  // cairo reports a failed creation through the status of a non-null surface, so testing the
  // pointer would not catch it.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = &img.rgba[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
      std::uint32_t a = p[3];
      // Adding 127 rounds the division to the nearest value: 200 at alpha 128 gives (25600 + 127)
      // / 255 = 100. At alpha 0 every channel becomes 0, so the colour of a fully transparent
      // pixel is lost.
      std::uint32_t r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // The pixels were written without cairo's drawing calls, so it has to be told to drop what it
  // may have cached of them.
  cairo_surface_mark_dirty(s.get());
  return s;
}

Image fromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  Image img;
  img.width = cairo_image_surface_get_width(s);
  img.height = cairo_image_surface_get_height(s);
  img.rgba.resize(std::size_t(img.width) * std::size_t(img.height) * 4);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    for (int x = 0; x < img.width; ++x) {
      std::uint32_t px = row[x];
      std::uint32_t a = px >> 24;
      std::uint8_t* p = &img.rgba[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
      // Without alpha there is no colour to recover, and the divisions below would divide by zero.
      if (a == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      // Undoes the premultiplication, rounding by half of alpha: 100 at alpha 128 gives (25500 +
      // 64) / 128 = 199, so a translucent 200 can come back one lower. The cap keeps a channel
      // larger than its alpha within a byte.
      p[0] = std::uint8_t(std::min<std::uint32_t>(255, (((px >> 16) & 0xff) * 255 + a / 2) / a));
      p[1] = std::uint8_t(std::min<std::uint32_t>(255, (((px >> 8) & 0xff) * 255 + a / 2) / a));
      p[2] = std::uint8_t(std::min<std::uint32_t>(255, ((px & 0xff) * 255 + a / 2) / a));
      p[3] = std::uint8_t(a);
    }
  }
  return img;
}

// cairo calls this repeatedly with successive pieces of the file; closure is the std::string that
// EncodePNG collects them in.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Rgba ParseHexColor(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  std::vector<int> d;
  for (char c : hex) {
    int v = hexDigit(c);
    if (v < 0) return Rgba{};
    d.push_back(v);
  }
  if (d.size() == 3) {
    // Times 17 repeats the digit, as in the long form: "a" is 10 and gives 170, which is 0xaa.
    return Rgba{std::uint8_t(d[0] * 17), std::uint8_t(d[1] * 17), std::uint8_t(d[2] * 17), 255};
  }
  if (d.size() == 6 || d.size() == 8) {
    Rgba c{std::uint8_t(d[0] * 16 + d[1]), std::uint8_t(d[2] * 16 + d[3]), std::uint8_t(d[4] * 16 + d[5]), 255};
    if (d.size() == 8) c.a = std::uint8_t(d[6] * 16 + d[7]);
    return c;
  }
  return Rgba{};
}

Result<Image> DecodeImage(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::size_t(INT32_MAX)) return fail("image: unknown format");
  const auto* p = reinterpret_cast<const stbi_uc*>(bytes.data());
  int w = 0, h = 0, n = 0;
  // Reads just the header, so that the size limit is checked before memory for the pixels is
  // taken.
  if (stbi_info_from_memory(p, int(bytes.size()), &w, &h, &n) == 0) return fail("image: unknown format");
  if (w <= 0 || h <= 0 || std::size_t(w) * std::size_t(h) > kMaxPixels) return fail("image: too large");
  // The last argument asks for four channels whatever the file holds, so the copy below can count
  // on width * height * 4 bytes.
  stbi_uc* px = stbi_load_from_memory(p, int(bytes.size()), &w, &h, &n, 4);
  if (px == nullptr) return fail(fmt::format("image: {}", stbi_failure_reason() ? stbi_failure_reason() : "decode failed"));
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(px);
  return img;
}

Result<Image> ResizeImage(const Image& img, int w, int h) {
  if (img.empty()) return fail("image: empty");
  if (w <= 0 || h <= 0 || std::size_t(w) * std::size_t(h) > kMaxPixels) return fail("image: invalid size");
  Image out;
  out.width = w;
  out.height = h;
  out.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
  // Strides of 0 mean tightly packed rows. Channel 3 is named as alpha and no flag marks the
  // colours as premultiplied, so the filter weights them by alpha and transparent pixels do not
  // bleed into their neighbours. The stored values are filtered without gamma conversion.
  if (stbir_resize_uint8_generic(img.rgba.data(), img.width, img.height, 0, out.rgba.data(), w, h, 0, 4, 3, 0,
                                 STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr) == 0) {
    return fail("image: scaling failed");
  }
  return out;
}

Result<std::string> EncodePNG(const Image& img) {
  if (img.empty()) return fail("png: empty image");
  SurfacePtr s = toSurface(img);
  if (!s) return fail("png: cannot create surface");
  std::string out;
  if (cairo_surface_write_to_png_stream(s.get(), appendPng, &out) != CAIRO_STATUS_SUCCESS) return fail("png: encoding failed");
  return out;
}

// ---- fonts ----

namespace {

// The FreeType face and the bytes it reads, released when cairo lets go of its font face.
struct FaceHolder {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // FreeType reads a memory face from these bytes without copying them, so they must outlive face;
  // the destructor body runs before this member is destroyed.
  std::string data;
  ~FaceHolder() {
    if (face != nullptr) FT_Done_Face(face);
    if (lib != nullptr) FT_Done_FreeType(lib);
  }
};

const cairo_user_data_key_t kFaceKey{};

void destroyHolder(void* p) { delete static_cast<FaceHolder*>(p); }

}  // namespace

struct FontFace::Impl {
  cairo_font_face_t* cf = nullptr;  // one reference per Impl
  double unitsPerEm = 1000, heightUnits = 0, ascentUnits = 0;
  double size = 0;
  ~Impl() {
    if (cf != nullptr) cairo_font_face_destroy(cf);
  }
};

FontFace FontFace::WithSize(double size) const {
  auto impl = std::make_shared<Impl>(*impl_);
  // The copied Impl holds the same raw pointer, so it needs a reference of its own, or two
  // destructors would release one reference twice. A new Impl is made because copies of a FontFace
  // share theirs and must keep their size.
  impl->cf = cairo_font_face_reference(impl_->cf);
  impl->size = size;
  return FontFace(std::move(impl));
}

FontFace::FontFace(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::FontFace(const FontFace&) = default;
FontFace& FontFace::operator=(const FontFace&) = default;
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

Result<FontFace> FontFace::Load(std::string_view ttf, double size) {
  if (!(size > 0) || !std::isfinite(size)) return fail("freetype: invalid font size");
  // Declared before impl, so on an early return cairo's font face is released first and the
  // FreeType face under it afterwards.
  auto holder = std::make_unique<FaceHolder>();
  holder->data.assign(ttf);
  if (FT_Init_FreeType(&holder->lib) != 0) return fail("freetype: cannot initialise");
  if (FT_New_Memory_Face(holder->lib, reinterpret_cast<const FT_Byte*>(holder->data.data()), FT_Long(holder->data.size()), 0,
                         &holder->face) != 0) {
    return fail("freetype: invalid font");
  }
  if (!FT_IS_SCALABLE(holder->face)) return fail("freetype: invalid font");
  auto impl = std::make_shared<Impl>();
  impl->unitsPerEm = holder->face->units_per_EM > 0 ? holder->face->units_per_EM : 1000;
  impl->heightUnits = holder->face->height;
  impl->ascentUnits = holder->face->ascender;
  impl->size = size;
  impl->cf = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
  if (cairo_font_face_status(impl->cf) != CAIRO_STATUS_SUCCESS) return fail("freetype: cannot create font face");
  // From here cairo deletes the holder with the last reference to its font face, which a canvas
  // may hold longer than any FontFace. The unique_ptr gives it up only after the call has
  // succeeded, so exactly one side frees it.
  if (cairo_font_face_set_user_data(impl->cf, &kFaceKey, holder.get(), destroyHolder) != CAIRO_STATUS_SUCCESS) {
    return fail("freetype: cannot create font face");
  }
  holder.release();
  return FontFace(std::move(impl));
}

double FontFace::size() const { return impl_->size; }
// The metrics are in font units and scale linearly: 1200 units at size 10 with 1000 units per em
// are 12 pixels.
double FontFace::height() const { return impl_->heightUnits * impl_->size / impl_->unitsPerEm; }
double FontFace::ascent() const { return impl_->ascentUnits * impl_->size / impl_->unitsPerEm; }

// ---- canvas ----

struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::optional<FontFace> font;
  ~Impl() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
Canvas::~Canvas() = default;

Result<Canvas> Canvas::New(int w, int h) {
  if (w <= 0 || h <= 0 || std::size_t(w) * std::size_t(h) > kMaxPixels) return fail("canvas: invalid size");
  auto impl = std::make_unique<Impl>();
  impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return fail("canvas: cannot create surface");
  impl->cr = cairo_create(impl->surface);
  cairo_font_options_t* fo = cairo_font_options_create();
  // Unhinted metrics and outlines let text widths follow the font size smoothly instead of
  // snapping to whole pixels, which suits the half-pixel steps of scaleFontSizeToFit.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(impl->cr, fo);
  cairo_font_options_destroy(fo);
  return Canvas(std::move(impl));
}

int Canvas::width() const { return cairo_image_surface_get_width(impl_->surface); }
int Canvas::height() const { return cairo_image_surface_get_height(impl_->surface); }

void Canvas::SetColor(Rgba c) { cairo_set_source_rgba(impl_->cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

void Canvas::FillRectangle(double x, double y, double w, double h) {
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, x, y, w, h);
  cairo_fill(impl_->cr);
}

namespace {
void roundedRectanglePath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius over half the shorter side would make the corners overlap, and a negative one counts
  // as 0. A width of 11 and a radius of 8 give 5.5.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cairo_new_path(cr);
  cairo_new_sub_path(cr);
  // Angles grow clockwise because y points down, so the arcs run from the top right corner round
  // to the top left; cairo joins each to the next with a straight edge.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}
}  // namespace

void Canvas::FillRoundedRectangle(double x, double y, double w, double h, double r) {
  roundedRectanglePath(impl_->cr, x, y, w, h, r);
  cairo_fill(impl_->cr);
}

void Canvas::StrokeRoundedRectangle(double x, double y, double w, double h, double r, double lineWidth) {
  roundedRectanglePath(impl_->cr, x, y, w, h, r);
  cairo_set_line_width(impl_->cr, lineWidth);
  cairo_stroke(impl_->cr);
}

void Canvas::FillPolygon(const std::vector<std::pair<double, double>>& points) {
  if (points.empty()) return;
  cairo_new_path(impl_->cr);
  cairo_move_to(impl_->cr, points[0].first, points[0].second);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(impl_->cr, points[i].first, points[i].second);
  cairo_close_path(impl_->cr);
  cairo_fill(impl_->cr);
}

void Canvas::DrawImage(const Image& img, int x, int y) {
  if (img.empty()) return;
  SurfacePtr s = toSurface(img);
  if (!s) return;
  // The image replaces the current source, so the state is saved to keep the colour from SetColor
  // for later calls.
  cairo_save(impl_->cr);
  cairo_set_source_surface(impl_->cr, s.get(), x, y);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
}

void Canvas::SetFont(const FontFace& face) {
  impl_->font = face;
  cairo_set_font_face(impl_->cr, face.impl()->cf);
  cairo_set_font_size(impl_->cr, face.size());
}

const FontFace* Canvas::font() const { return impl_->font ? &*impl_->font : nullptr; }

double Canvas::MeasureString(std::string_view text) const {
  if (!impl_->font || text.empty()) return 0;
  std::string s(text);
  cairo_text_extents_t ext;
  cairo_text_extents(impl_->cr, s.c_str(), &ext);
  return ext.x_advance;
}

// Fills each line greedily. Runs of blanks become one space, and an empty text or paragraph still
// gives one empty line, so the result is never empty: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Canvas::WordWrap(std::string_view text, double width) const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) words.push_back(line.substr(i, j - i));
      i = j;
    }
    std::string cur;
    for (auto w : words) {
      if (cur.empty()) {
        cur.assign(w);
        continue;
      }
      std::string test = cur + " " + std::string(w);
      // With words of 20 and a space of 5 in a width of 50, two words make 45 and stay together;
      // the third would make 70 and starts a new line. A first word is not measured, so one that
      // is too wide gets a line for itself.
      if (MeasureString(test) > width) {
        lines.push_back(std::move(cur));
        cur.assign(w);
      } else {
        cur = std::move(test);
      }
    }
    lines.push_back(std::move(cur));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

void Canvas::DrawString(std::string_view text, double x, double baseline) {
  if (!impl_->font || text.empty()) return;
  std::string s(text);
  cairo_new_path(impl_->cr);
  cairo_move_to(impl_->cr, x, baseline);
  cairo_show_text(impl_->cr, s.c_str());
}

void Canvas::DrawStringTop(std::string_view text, double x, double top) {
  if (!impl_->font) return;
  DrawString(text, x, top + impl_->font->height());
}

Image Canvas::ToImage() const { return fromSurface(impl_->surface); }

Result<void> scaleFontSizeToFit(Canvas& canvas, std::string_view ttf, std::string_view text, double start,
                                double maxWidth) {
  double size = start;
  auto base = FontFace::Load(ttf, size > 0 ? size : 0.5);
  if (!base) return fail(base.error());
  while (true) {
    canvas.SetFont(base->WithSize(size > 0 ? size : 0.5));
    // Lowered before the test, so size already names the next step while the canvas still has the
    // one being tested. From 1 the steps are 1 and 0.5; the last is kept untested, so success does
    // not promise that the text fits.
    size -= 0.5;
    if (size <= 0) break;
    // WordWrap also gives one line for a single word that is too wide, so the width is measured as
    // well. A text with a line break has two lines at any size and goes down to the last step.
    if (canvas.WordWrap(text, maxWidth).size() <= 1 && canvas.MeasureString(text) <= maxWidth) break;
  }
  return {};
}

}  // namespace tess::pdf::writer
