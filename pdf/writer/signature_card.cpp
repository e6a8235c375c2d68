/*
 * Draws the signature card at a given width, from which all measures are derived. Frame and panel
 * are painted first, then the badge, then the signature image or the name, and last the text lines
 * from the bottom up. Every text goes through scaleFontSizeToFit, which leaves the chosen font on
 * the canvas for the drawing call that follows. A badge or signature image that fails to load
 * fails the whole card.
 */
#include "pdf/writer/signature_card.hpp"

#include <chrono>
#include <cmath>

namespace tess::pdf::writer {

std::string formatOne(std::string_view format, std::string_view value) {
  std::string out(format);
  if (auto p = out.find("%s"); p != std::string::npos) out.replace(p, 2, value);
  return out;
}

Result<Image> ScaleToWidth(const Image& img, int w) {
  if (img.empty()) return fail("image: empty");
  // A very flat image would round to height 0, which ResizeImage refuses: 1000x3 at width 88 gives
  // 0.26 and so 1.
  int h = std::max(1, int(std::lround(double(img.height) * w / img.width)));
  return ResizeImage(img, w, h);
}

Result<Image> ScaleToFit(const Image& img, int w, int h) {
  if (img.empty()) return fail("image: empty");
  // The smaller ratio keeps both sides inside; it may be above 1 and enlarge the image. 400x100 in
  // 344x66 takes 0.66 and gives 264x66.
  double s = std::min(double(w) / img.width, double(h) / img.height);
  int nw = std::max(1, int(std::lround(img.width * s)));
  int nh = std::max(1, int(std::lround(img.height * s)));
  return ResizeImage(img, std::min(nw, std::max(1, w)), std::min(nh, std::max(1, h)));
}

namespace {

// dd.mm.yyyy in the zone the time carries.
std::string cardDate(const Time& t) {
  using namespace std::chrono;
  // Adding the offset first makes the UTC calendar show the local day: 23:30 UTC on 4 March at
  // +01:00 gives 05.03.
  sys_seconds s{seconds(t.Unix() + t.OffsetSeconds())};
  year_month_day ymd{floor<days>(s)};
  return fmt::format("{:02}.{:02}.{:04}", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()));
}

}  // namespace

std::string signatureCardLegalWeightText(const model::SignatureOptions& opts, const CallResources& res) {
  std::string weight = opts.LegalWeight == model::LegalWeightStandard ? std::string(model::LegalWeightSES) : opts.LegalWeight;
  // An empty jurisdiction is not looked up, since trans would give back the bare key as text.
  std::string j = opts.Jurisdiction.empty() ? std::string() : res.trans(fmt::format("signatureCard.{}", opts.Jurisdiction));
  std::string w = res.trans(fmt::format("signatureCard.{}", weight));
  if (w.find("%s") != std::string::npos) w = formatOne(w, j);
  std::string v = res.trans(weight == model::LegalWeightSeal ? "signatureCard.sealedVia" : "signatureCard.signedVia");
  if (!w.empty() && v.find("%s") != std::string::npos) v = formatOne(v, w);
  return v;
}

Result<Image> GenerateSignatureCard(double x, const model::SignatureOptions& opts, const CallResources& res) {
  // Also refuses what no int holds (a NaN or a huge width from a stored rectangle).
  if (!(x >= 1 && x <= 1e6)) return fail("canvas: invalid size");
  // The layout is measured in m, 1/180 of the width. A width of 500 gives l = 200, m = 2.78 and t
  // = 22.2; u = 344.4 is what remains beside a badge of 32m, with 8m at both edges and 8m between.
  const double l = x / 2.5, m = x / 180, t = 8 * m;
  const double u = x - 56 * m;
  // Also refuses widths below 2.5, whose height becomes 0, and those whose area passes the pixel
  // limit.
  auto canvas = Canvas::New(int(x), int(l));
  if (!canvas) return fail(canvas.error());
  Canvas& c = *canvas;
  const Rgba primary = ParseHexColor(res.theme("color.brandPrimary600"));
  const Rgba grey100 = ParseHexColor(res.theme("color.grey100"));
  const Rgba grey500 = ParseHexColor(res.theme("color.grey500"));
  const Rgba grey600 = ParseHexColor(res.theme("color.grey600"));
  const Rgba grey900 = ParseHexColor(res.theme("color.grey900"));
  const Rgba white = ParseHexColor("FFFFFF");

  c.SetColor(grey100);
  c.FillRoundedRectangle(0, 0, x, l, 2 * m);
  c.SetColor(primary);
  c.FillRoundedRectangle(0, 0, 4 * m, l, 2 * m);
  // Squares off the right half of the bar, which was rounded on both sides.
  c.FillRectangle(2 * m, 0, 2 * m, l);
  c.SetColor(white);
  c.FillRoundedRectangle(2 * m, m, x - 3 * m, l - 2 * m, 2 * m);
  c.SetColor(primary);
  // Covers the panel's rounded left corners, so the bar meets it in a straight edge.
  c.FillRectangle(2 * m, m, 2 * m, l - 2 * m);

  auto badge = res.resource("signatureCard.badge.image");
  if (!badge) return fail(badge.error());
  if (*badge) {
    auto img = DecodeImage(**badge);
    if (!img) return fail(img.error());
    auto scaled = ScaleToWidth(*img, std::max(1, int(32 * m)));
    if (!scaled) return fail(scaled.error());
    c.DrawImage(*scaled, int(x - t) - scaled->width, int(t));
  }

  if (!opts.SignatureImage.empty()) {
    auto bytes = res.externalResource(opts.SignatureImage);
    if (!bytes) return fail(bytes.error());
    auto img = DecodeImage(*bytes);
    if (!img) return fail(img.error());
    auto scaled = ScaleToFit(*img, std::max(1, int(u)), std::max(1, int(24 * m)));
    if (!scaled) return fail(scaled.error());
    c.DrawImage(*scaled, int(t), int(t));
  } else {
    std::string name = opts.Name.empty() ? opts.Email : opts.Name;
    if (auto r = scaleFontSizeToFit(c, res.boldFont, name, 12 * m, u); !r) return fail(r.error());
    c.SetColor(grey900);
    c.DrawStringTop(name, t, t - 2 * m);
  }

  if (!opts.HideBottomLineOne) {
    std::string line = signatureCardLegalWeightText(opts, res);
    if (auto r = scaleFontSizeToFit(c, res.regularFont, line, 6 * m, x - 16 * m); !r) return fail(r.error());
    c.SetColor(grey500);
    // Baselines are fixed from the bottom, so hiding one line does not move the others.
    c.DrawString(line, t, l - t);
  }

  std::string two = opts.FreeTextLineTwo;
  if (opts.AddDate) two = two.empty() ? cardDate(opts.SignedAt) : two + ", " + cardDate(opts.SignedAt);
  if (!two.empty()) {
    if (auto r = scaleFontSizeToFit(c, res.regularFont, two, t, x - 16 * m); !r) return fail(r.error());
    c.SetColor(grey600);
    c.DrawString(two, t, l - t - 10 * m);
  }

  if (!opts.FreeTextLineOne.empty()) {
    if (auto r = scaleFontSizeToFit(c, res.boldFont, opts.FreeTextLineOne, t, u); !r) return fail(r.error());
    c.SetColor(grey600);
    c.DrawString(opts.FreeTextLineOne, t, l - t - 22 * m);
  }
  return c.ToImage();
}

}  // namespace tess::pdf::writer
