#pragma once
// The legacy visual signature's resources and the small services around them.
//
// Faces: Roboto Regular, Roboto Medium and a handwriting-style script face; images: the brand
// seal (128 x 128) and the signing pen (48 x 48), PNG. Translations: one table of key to text
// for each of "de", "en", "fr" and "it", parsed on first use into a process-wide cache guarded
// by one lock. A locale is always passed in by the caller; nothing here remembers a "current"
// one.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::pdflegacy::resources {

using pdf::writer::FontFace;
using pdf::writer::Image;

std::string_view RobotoRegular();
std::string_view RobotoMedium();
std::string_view ScriptFont();
std::string_view SealPNG();
std::string_view PenPNG();

// A face of the font at a size in points (72 dpi: one point is one pixel), no hinting.
Result<FontFace> LoadFontFace(std::string_view font, double size);

// Parses the built-in table of "de", "en", "fr" or "it" into the cache; any other locale fails
// with `locale "<locale>" not found`.
Result<void> loadLocale(const std::string& locale);

// The key's text in the locale; a missing key or an empty text falls back to English, then to
// the key itself.
std::string trans(const std::string& locale, std::string_view key);

// The image turned by a multiple of 90 degrees, clockwise for positive angles as seen on the
// raster; a multiple of 360 gives the image itself. Other angles fail with "image can only be
// rotated by 90 degree increments".
Result<Image> RotateImage(const Image& img, double degrees);

}  // namespace tess::pdflegacy::resources
