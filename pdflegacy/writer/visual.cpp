/*
 * Paints the signature card onto a canvas and returns it as an image. generateVisualSignature lays
 * down the band and border, then the seal, the identity block and the pen tile with its texts. The
 * helpers share the canvas's current face and colour: text is measured and drawn with the face set
 * last, so a face must be loaded before the text it is for. The first failed step ends the drawing
 * with its error.
 */
#include "pdflegacy/writer/visual.hpp"

#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "pdflegacy/resources/resources.hpp"

namespace tess::pdflegacy::writer {

namespace res = pdflegacy::resources;
using pdf::writer::ParseHexColor;

namespace {

constexpr double kMaxTextWidth = 720;

double textHeight(const Canvas& c) { return c.font() != nullptr ? c.font()->height() : 0; }

// The text with the point (x, y) at fraction ax of its width from its left end and ay times its
// height above its baseline.
void drawAnchored(Canvas& c, std::string_view text, double x, double y, double ax, double ay) {
  // Both sizes come from the current face. With ay 1 the baseline lies one text height below y, so
  // y is the top of the text; with ay 0 y is the baseline itself. A text 100 wide at x 106 with ax
  // 0.5 starts at 56.
  const double w = c.MeasureString(text), h = textHeight(c);
  c.DrawString(text, x - ax * w, y + ay * h);
}

// The image with the point (x, y) at fraction ax of its width and ay of its height.
void drawImageAnchored(Canvas& c, const Image& img, double x, double y, double ax, double ay) {
  c.DrawImage(img, int(x - ax * img.width), int(y - ay * img.height));
}

Result<void> setFace(Canvas& c, std::string_view font, double size) {
  auto face = res::LoadFontFace(font, size);
  if (!face) return fail(face.error());
  c.SetFont(*face);
  return {};
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Empty pieces are kept, so the result has one piece more than there are separators: "a;" gives
// "a" and "", and an empty text gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string dayMonthYear(const Time& t) {
  // The offset is added first and the sum read as UTC, so the process's own zone has no say: 23:30
  // UTC on 31 December at offset 3600 prints as 1 January.
  std::time_t local = std::time_t(t.Unix() + t.OffsetSeconds());
  std::tm tm{};
  gmtime_r(&local, &tm);
  return fmt::format("{:02}.{:02}.{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

}  // namespace

Result<void> scaleFontSizeToFit(Canvas& canvas, std::string_view font, std::string_view text, double start,
                                double maxWidth) {
  double size = start;
  for (;;) {
    if (auto r = setFace(canvas, font, size); !r) return fail(r.error());
    // Lowered before the checks, so size is already the next one to try. From 50 the faces are 50,
    // 45 and so on down to 5; after 5 it reaches 0, and that face stays without being measured.
    size -= 5;
    if (size <= 0) return {};
    if (canvas.WordWrap(text, maxWidth).size() <= 1 && canvas.MeasureString(text) <= maxWidth) return {};
  }
}

Result<void> drawUserIdentityAndDate(Canvas& c, const std::string& locale, const std::string& identity,
                                     const std::string& legalWeight, const Time& time, double x) {
  std::string primary = identity, secondary;
  // Only exactly two parts are split: "Alice; alice.ex" gives both, ";Bob" makes Bob the primary,
  // and "a;b;c" stays whole.
  if (auto parts = split(identity, ';'); parts.size() == 2) {
    std::string first = trim(parts[0]), second = trim(parts[1]);
    if (first.empty()) {
      primary = second;
    } else {
      primary = first;
      secondary = second;
    }
  }
  const auto blue = ParseHexColor("#0669F2"), dark = ParseHexColor("#14213D"), grey = ParseHexColor("#677188");

  double next = 0;
  if (legalWeight == "standard" && secondary.empty() && primary.find('@') != std::string::npos) {
    if (auto r = writer::scaleFontSizeToFit(c, res::RobotoMedium(), primary, 50, kMaxTextWidth); !r) return r;
    c.SetColor(blue);
    drawAnchored(c, primary, x, 50, 0, 1);
    next = 50 + textHeight(c) + 28;
  } else {
    if (auto r = writer::scaleFontSizeToFit(c, res::ScriptFont(), primary, 70, kMaxTextWidth); !r) return r;
    c.SetColor(blue);
    drawAnchored(c, primary, x, 38, 0, 1);
    // Taken while the script face is still set; the next setFace changes what textHeight returns.
    const double top = 38 + textHeight(c);
    if (legalWeight == "standard") {
      if (auto r = setFace(c, res::RobotoRegular(), 20); !r) return r;
      drawAnchored(c, res::trans(locale, "signature.nameProvidedBySigner"), x, top + 18, 0, 1);
      next = top + 18 + textHeight(c) + 26;
      if (!secondary.empty()) {
        if (auto r = writer::scaleFontSizeToFit(c, res::RobotoMedium(), secondary, 31, kMaxTextWidth); !r) return r;
        c.SetColor(dark);
        drawAnchored(c, secondary, x, next, 0, 1);
        next += textHeight(c) + 16;
      }
    } else {
      if (auto r = writer::scaleFontSizeToFit(c, res::RobotoMedium(), primary, 40, kMaxTextWidth); !r) return r;
      c.SetColor(dark);
      drawAnchored(c, primary, x, top + 26, 0, 1);
      next = top + 26 + textHeight(c) + 26;
    }
  }
  if (auto r = setFace(c, res::RobotoRegular(), 31); !r) return r;
  c.SetColor(grey);
  drawAnchored(c, dayMonthYear(time), x, next, 0, 1);
  return {};
}

Result<Image> generateVisualSignature(const std::string& locale, const std::string& name, const Time& time,
                                      const std::string& jurisdiction, const std::string& legalWeight) {
  auto canvas = Canvas::New(kVisualSignatureWidth, kVisualSignatureHeight);
  if (!canvas) return fail(canvas.error());
  Canvas& c = *canvas;

  c.SetColor(ParseHexColor("#FBFCFE"));
  c.FillRoundedRectangle(0, 288, 960, 180, 15);
  // Squares off the band's upper corners: its 30 rows cover the radius of 15, and only the lower
  // corners stay round.
  c.FillRectangle(0, 288, 960, 30);
  c.SetColor(ParseHexColor("#EBEDF1"));
  c.StrokeRoundedRectangle(2, 2, 956, 464, 15, 4);

  auto seal = pdf::writer::DecodeImage(res::SealPNG());
  if (!seal) return fail(seal.error());
  drawImageAnchored(c, *seal, 912, 48, 1, 0);

  if (auto r = drawUserIdentityAndDate(c, locale, name, legalWeight, time, 48); !r) return fail(r.error());

  c.SetColor(ParseHexColor("#E8F1FE"));
  c.FillRoundedRectangle(48, 320, 116, 116, 15);
  auto pen = pdf::writer::DecodeImage(res::PenPNG());
  if (!pen) return fail(pen.error());
  // 106 is the middle of the tile (48 + 116 / 2); the pen's lower edge sits at 384, above the
  // label's baseline at 416.
  drawImageAnchored(c, *pen, 106, 384, 0.5, 1);

  if (auto r = setFace(c, res::RobotoMedium(), 24); !r) return fail(r.error());
  c.SetColor(ParseHexColor("#0551BB"));
  drawAnchored(c, res::trans(locale, fmt::format("signature.{}", legalWeight)), 106, 416, 0.5, 0);

  if (auto r = setFace(c, res::RobotoMedium(), 32); !r) return fail(r.error());
  c.SetColor(ParseHexColor("#434D64"));
  // With "qes" and "zertes" the key is "signature.qes.zertes.full", without a jurisdiction
  // "signature.qes.full".
  const std::string full = jurisdiction.empty() ? fmt::format("signature.{}.full", legalWeight)
                                                : fmt::format("signature.{}.{}.full", legalWeight, jurisdiction);
  drawAnchored(c, res::trans(locale, full), 196, 368, 0, 0);

  if (auto r = setFace(c, res::RobotoRegular(), 28); !r) return fail(r.error());
  c.SetColor(ParseHexColor("#677188"));
  drawAnchored(c, res::trans(locale, "signature.signedViaTessellarium"), 196, 416, 0, 0);

  return c.ToImage();
}

}  // namespace tess::pdflegacy::writer
