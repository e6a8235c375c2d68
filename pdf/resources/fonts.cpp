/*
 * Loads TrueType faces through FreeType and measures text with them. LoadFontFace copies the font
 * bytes, opens a library for that one face and sets the size; the metric methods then read the
 * sized face and divide FreeType's 26.6 fixed-point values by 64 to get points.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include "pdf/resources/embedded.hpp"
#include "pdf/resources/resources.hpp"

namespace tess::pdf::resources {

namespace {
FT_Face face(void* f) { return static_cast<FT_Face>(f); }

// UTF-8 to code points; invalid bytes become U+FFFD.
std::vector<char32_t> codepoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length; 0 marks a stray continuation byte or an impossible
    // lead.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + size_t(n) > s.size()) {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    // Masks off the length bits: 0xC3 leaves 3, and 0xA9 then adds 0x29, giving U+00E9.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}
}  // namespace

FontFace::~FontFace() {
  // The face belongs to the library, so it goes first. bytes_ is destroyed after this body, as the
  // face needs.
  if (face_) FT_Done_Face(face(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

Result<std::shared_ptr<FontFace>> LoadFontFace(std::string_view ttf, double size) {
  std::shared_ptr<FontFace> f(new FontFace());
  // FreeType does not copy a memory font, so the object must own the bytes.
  f->bytes_ = std::string(ttf);
  f->size_ = size;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return fail("freetype: cannot initialise");
  f->library_ = lib;
  FT_Face fc = nullptr;
  FT_Error err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(f->bytes_.data()),
                                    static_cast<FT_Long>(f->bytes_.size()), 0, &fc);
  if (err != 0) return fail(fmt::format("freetype: cannot parse font (error {})", err));
  f->face_ = fc;
  // Width 0 means the same as the height; at 72 dpi a size of 12 becomes 768 units.
  if (FT_Set_Char_Size(fc, 0, static_cast<FT_F26Dot6>(size * 64), 72, 72) != 0)
    return fail("freetype: cannot set the font size");
  return f;
}

double FontFace::Ascent() const { return face(face_)->size->metrics.ascender / 64.0; }
double FontFace::Descent() const { return face(face_)->size->metrics.descender / 64.0; }
double FontFace::Height() const { return face(face_)->size->metrics.height / 64.0; }

double FontFace::Measure(std::string_view utf8) const {
  FT_Face fc = face(face_);
  double total = 0;
  FT_UInt prev = 0;
  for (char32_t cp : codepoints(utf8)) {
    FT_UInt gi = FT_Get_Char_Index(fc, cp);
    // prev is 0 at the start and after a missing glyph, so neither is kerned.
    if (prev && gi && FT_HAS_KERNING(fc)) {
      FT_Vector k;
      if (FT_Get_Kerning(fc, prev, gi, FT_KERNING_DEFAULT, &k) == 0) total += k.x / 64.0;
    }
    if (FT_Load_Glyph(fc, gi, FT_LOAD_NO_HINTING) == 0) total += fc->glyph->advance.x / 64.0;
    prev = gi;
  }
  return total;
}

std::string_view RegularFont() { return *Embedded("fonts/regular.ttf"); }
std::string_view BoldFont() { return *Embedded("fonts/bold.ttf"); }

}  // namespace tess::pdf::resources
