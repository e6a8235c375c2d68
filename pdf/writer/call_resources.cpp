/*
 * Gathers what the page drawing code needs for one call: lookups bound to a brand and locale, the
 * logo and the two built-in fonts. The locale and brand overload builds a selection and hands it
 * to the other one, which wraps it in closures and adds the logo, drawn once per process.
 */
#include "pdf/writer/call_resources.hpp"

#include <memory>
#include <mutex>

#include "pdf/writer/raster.hpp"

namespace tess::pdf::writer {

Result<std::string> PoweredByLogoPNG() {
  static std::once_flag once;
  static Result<std::string> png = fail("not drawn");
  // A failed drawing is kept as well: the flag is spent, so later calls return the same error
  // without a new try.
  std::call_once(once, [] {
    png = [] () -> Result<std::string> {
      auto c = Canvas::New(480, 88);
      if (!c) return fail(c.error());
      const Rgba grey{0x64, 0x74, 0x8b, 255}, primary{0x06, 0x69, 0xf2, 255};
      auto small = FontFace::Load(resources::RegularFont(), 26);
      if (!small) return fail(small.error());
      c->SetFont(*small);
      c->SetColor(grey);
      c->DrawString("powered by", 96, 38);
      auto big = FontFace::Load(resources::BoldFont(), 40);
      if (!big) return fail(big.error());
      c->SetFont(*big);
      c->SetColor(primary);
      c->DrawString("Tessellarium", 96, 78);
      // The mark: a 2 by 2 tessellation of rounded tiles.
      for (int i = 0; i < 4; ++i) {
        // Column is i % 2 and row i / 2, so tile 3 starts at (46, 46) and ends at 80, within the
        // 88 pixel height.
        c->SetColor(i == 3 ? grey : primary);
        c->FillRoundedRectangle(8 + (i % 2) * 38, 8 + (i / 2) * 38, 34, 34, 6);
      }
      return EncodePNG(c->ToImage());
    }();
  });
  return png;
}

Result<CallResources> CallResourcesFor(const resources::BrandingSelection& sel) {
  // The three closures share this one copy, which lives as long as the last of them.
  auto s = std::make_shared<const resources::BrandingSelection>(sel);
  auto logo = PoweredByLogoPNG();
  if (!logo) return fail(logo.error());
  CallResources r;
  r.theme = [s](std::string_view k) { return resources::GetValue(*s, k); };
  r.trans = [s](std::string_view k) { return resources::Trans(*s, k); };
  r.resource = [s](std::string_view k) { return resources::GetResource(*s, k); };
  r.externalResource = [](std::string_view ref) { return resources::GetExternalResource(ref); };
  r.poweredByLogo = *logo;
  r.regularFont.assign(resources::RegularFont());
  r.boldFont.assign(resources::BoldFont());
  return r;
}

Result<CallResources> CallResourcesFor(std::string_view locale, std::string_view brand) {
  resources::BrandingSelection sel;
  resources::SetLocale(sel, std::string(locale));
  if (auto r = resources::SetBranding(sel, brand, nullptr); !r) return fail(r.error());
  return CallResourcesFor(sel);
}

}  // namespace tess::pdf::writer
