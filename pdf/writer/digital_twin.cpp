/*
 * Draws the card in layers on one canvas: background, QR code at the left, title at the top right,
 * description at the bottom right. Colours, texts and fonts come from the call's resources, and
 * the first failing step ends the drawing.
 */
#include "pdf/writer/digital_twin.hpp"

#include "pdf/writer/qr.hpp"

namespace tess::pdf::writer {

Result<Image> generateDigitalArchiveQrCodeField(std::string_view link, double w, const CallResources& res) {
  // u is 1/180 of the width, so the layout scales: a width of 360 gives u = 2 and h = 144, or 72
  // units.
  const double h = w / 2.5, u = w / 180;
  auto canvas = Canvas::New(int(w), int(h));
  if (!canvas) return fail(canvas.error());
  Canvas& c = *canvas;
  c.SetColor(ParseHexColor(res.theme("color.grey100")));
  c.FillRoundedRectangle(0, 0, w, h, 2 * u);
  c.SetColor(ParseHexColor("FFFFFF"));
  // Inset by one unit on each side, which leaves the grey beneath as a border.
  c.FillRoundedRectangle(u, u, w - 2 * u, h - 2 * u, 2 * u);

  auto qr = QRCodeImage(link, int(56 * u));
  if (!qr) return fail(qr.error());
  c.DrawImage(*qr, int(8 * u), int(8 * u));
  const double q = qr->width;
  const Rgba grey600 = ParseHexColor(res.theme("color.grey600"));

  std::string title = res.trans("digitalTwin.title");
  if (auto r = scaleFontSizeToFit(c, res.boldFont, title, 8 * u, 100 * u); !r) return fail(r.error());
  c.SetColor(grey600);
  c.DrawStringTop(title, q + 16 * u, 8 * u);

  auto face = FontFace::Load(res.regularFont, 8 * u);
  if (!face) return fail(face.error());
  c.SetFont(*face);
  std::string desc = res.trans("digitalTwin.description");
  auto lines = c.WordWrap(desc, 100 * u);
  const double fh = face->height(), spacing = 1.5;
  // The last line has no gap after it: 3 lines of height 10 take 45 - 5 = 40. The block then ends
  // 10 units above the lower edge.
  double block = double(lines.size()) * fh * spacing - (spacing - 1) * fh;
  double top = (h - 10 * u) - block;
  for (const auto& line : lines) {
    c.DrawStringTop(line, q + 16 * u, top);
    top += fh * spacing;
  }
  return c.ToImage();
}

}  // namespace tess::pdf::writer
