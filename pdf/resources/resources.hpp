#pragma once
// Brand themes, translations, external resources and the built-in TrueType faces.
//
// A preparation or signing call owns a BrandingSelection (locale, brand, the caller's own
// theme and the translation overrides) and passes it along; the parsed built-in themes and
// translations are cached process-wide under one lock.

#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::pdf::resources {

using Theme = std::map<std::string, std::string>;

inline constexpr const char* DefaultBranding = "tessellarium";
inline constexpr const char* RemoveValue = "_remove_";

struct BrandingSelection {
  std::string Locale = "en";
  std::string Brand;
  Theme ExternalTheme;
  // locale -> translation key -> text
  std::map<std::string, std::map<std::string, std::string>> I18nOverrides;
};

// ---- i18n ----
void SetLocale(BrandingSelection& sel, std::string locale);
// The text of a translation key in the selection's locale, with the fallbacks to English and
// finally to the key itself.
std::string Trans(const BrandingSelection& sel, std::string_view key);
std::string trans(const BrandingSelection& sel, const std::string& locale, std::string_view key);
// The locale, then "en" when the locale is another.
std::vector<std::string> GetLocaleWithFallback(const BrandingSelection& sel);

// ---- branding ----
// Selects the brand theme (with its fallback rules) and the caller's own theme, and rebuilds
// the translation overrides.
Result<void> SetBranding(BrandingSelection& sel, std::string_view brand, const Theme* external);
// The external theme's value, else the brand's, else the default theme's; "" when none has it.
std::string GetValue(const BrandingSelection& sel, std::string_view key);
// The image for an image key: the theme's resource text, "_remove_" for none, else the
// built-in image of the brand (and locale). None without an error when there is no image.
Result<std::optional<std::string>> GetResource(const BrandingSelection& sel, std::string_view key);
std::vector<std::string> GetBrandingWithFallback(const BrandingSelection& sel);

// ---- resources ----
// Decodes a resource text (standard or URL-safe base64, a base64 data URI) or fetches it
// from a web address that ALLOWED_EXTERNAL_RESOURCE_ORIGIN allows.
Result<std::string> GetExternalResource(std::string_view text);
bool isAllowedOrigin(std::string_view url);
// Upper bounds of a fetch (the description leaves them open).
struct FetchLimits {
  long timeoutSeconds = 30;
  size_t maxBytes = 32u << 20;
  int maxRedirects = 10;
};
void SetFetchLimits(FetchLimits limits);

// A TrueType face at a size in points (72 dots per inch, no hinting).
class FontFace {
 public:
  ~FontFace();
  double Size() const { return size_; }
  // Vertical metrics in points.
  double Ascent() const;
  double Descent() const;  // negative
  double Height() const;   // line height
  // Advance width of UTF-8 text in points.
  double Measure(std::string_view utf8) const;
  // The FreeType face (FT_Face), for drawing libraries.
  void* Handle() const { return face_; }

 private:
  friend Result<std::shared_ptr<FontFace>> LoadFontFace(std::string_view ttf, double size);
  FontFace() = default;
  std::string bytes_;  // FreeType reads from these
  void* library_ = nullptr;
  void* face_ = nullptr;
  double size_ = 0;
};
Result<std::shared_ptr<FontFace>> LoadFontFace(std::string_view ttf, double size);
// The built-in faces (regular and bold).
std::string_view RegularFont();
std::string_view BoldFont();

// Log lines of this package ("failed to fetch external resource") go to the process logger;
// a test may install a sink of its own in its place.
using LogSink = std::function<void(const Context&, std::string_view level, std::string_view msg,
                                   const std::map<std::string, std::string>& attrs)>;
void SetLogSink(LogSink sink);

}  // namespace tess::pdf::resources
