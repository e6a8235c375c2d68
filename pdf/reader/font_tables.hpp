#pragma once
// Static font data generated at build time: the Adobe glyph list (glyph name to Unicode)
// and the widths and built-in encodings of the standard 14 fonts.

#include <cstddef>
#include <string_view>

namespace tess::pdf::reader::tables {

struct GlyphUnicode {
  const char* name;
  const char* utf8;
};
struct GlyphWidth {
  const char* name;
  short width;
};
struct Std14Metrics {
  const char* name;
  const GlyphWidth* widths;  // sorted by name
  size_t count;
  const char* const* builtin;  // 256 glyph names (nullptr where the code is unused)
};

extern const GlyphUnicode kGlyphList[];  // sorted by name
extern const size_t kGlyphListSize;
extern const Std14Metrics kStd14[];  // sorted by name
extern const size_t kStd14Size;

}  // namespace tess::pdf::reader::tables
