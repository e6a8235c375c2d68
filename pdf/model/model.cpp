/*
 * Finds document hashes and computes where a signature lies: GetRectangle scales and sizes a
 * position on the page's media box, and TranslateToBottomLeft turns a rectangle into the
 * coordinates of the unrotated page.
 */
#include "pdf/model/model.hpp"

#include <cmath>

namespace tess::pdf::model {

std::string Hashes::GetHash(std::string_view algorithm, std::string_view source) const {
  for (const Hash& h : *this) {
    if (h.Algorithm == algorithm && h.Source == source) return h.Value;
  }
  return "";
}

Rectangle SignaturePosition::GetRectangle(double rotation, double aspectRatio, const PageBox& mediaBox) const {
  // Both sizes are absolute, so a box with exchanged corners does not turn relative positions
  // negative.
  const double W = mediaBox.Width();
  const double H = mediaBox.Height();
  double llx = Llx, lly = Lly, height = Height;
  const bool relative = Positioning == PositioningRelative;
  if (std::fmod(rotation, 180.0) == 0) {
    if (relative) {
      llx *= W;
      lly *= H;
      height *= H;
    }
    return {mediaBox.X0 + llx, mediaBox.Y0 + lly, mediaBox.X0 + llx + height * aspectRatio, mediaBox.Y0 + lly + height};
  }
  // The page lies on its side: the shown width is the page's height.
  if (relative) {
    llx *= H;
    lly *= W;
    height *= W;
  }
  return {mediaBox.X0 + llx, mediaBox.Y0 + lly, mediaBox.X0 + llx + height, mediaBox.Y0 + lly + height * aspectRatio};
}

Rectangle TranslateToBottomLeft(const Rectangle& rect, std::int64_t rotation, const PageBox& mediaBox) {
  const auto [llx, lly, urx, ury] = rect;
  const double w = urx - llx;
  const double h = ury - lly;
  const double X1 = mediaBox.X1;
  const double Y1 = mediaBox.Y1;
  // GetRectangle already exchanges the sides for a sideways page, so w and h keep their axes here.
  // On a 600 by 800 page, {100, 50, 130, 170} at 90 degrees becomes {520, 100, 550, 220}.
  switch (rotation) {
    case 90:
    case -270: return {X1 - w - lly, llx, X1 - lly, llx + h};
    case 180:
    case -180: return {X1 - w - llx, Y1 - h - lly, X1 - llx, Y1 - lly};
    case 270:
    case -90: return {lly, Y1 - h - llx, lly + w, Y1 - llx};
    default: return rect;
  }
}

}  // namespace tess::pdf::model
