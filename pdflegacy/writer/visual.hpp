#pragma once
// The legacy visual signature: a 960 x 468 pixel card with the signer's identity, the date and
// the legal weight, drawn in the texts of the given locale.
//
//   +--------------------------------------------------------------------+
//   | identity (script face, or the e-mail in Roboto Medium)      (seal) |
//   | note / typed name                                                  |
//   | dd.mm.yyyy                                                         |
//   |....................................................................|
//   | [pen]  legal weight in full                                        |
//   | [SES]  Signed via ...                                              |
//   +--------------------------------------------------------------------+

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::pdflegacy::writer {

using pdf::writer::Canvas;
using pdf::writer::Image;

inline constexpr int kVisualSignatureWidth = 960;
inline constexpr int kVisualSignatureHeight = 468;

// The time is shown in the zone it carries.
Result<Image> generateVisualSignature(const std::string& locale, const std::string& name, const Time& time,
                                      const std::string& jurisdiction, const std::string& legalWeight);

// The identity ("name" or "name;given by the signer") and the date at x.
Result<void> drawUserIdentityAndDate(Canvas& canvas, const std::string& locale, const std::string& identity,
                                     const std::string& legalWeight, const Time& time, double x);

// Loads the font at sizes start, start - 5, ... and keeps the first face at which the text fits
// on one line of at most maxWidth (or the last one tried, when the size runs out).
Result<void> scaleFontSizeToFit(Canvas& canvas, std::string_view font, std::string_view text, double start,
                                double maxWidth);

}  // namespace tess::pdflegacy::writer
