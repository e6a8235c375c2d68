/*
 * Resolves theme values, translations and images for a BrandingSelection. SetBranding has to come
 * first: it loads the built-in themes into a cache shared by the whole process and stores the
 * brand, the external theme and the merged translation overrides in the selection. GetValue and
 * GetResource then look from the external theme to the brand and on to the default brand. Trans
 * looks in the overrides and then in the built-in table of the locale, which is loaded on first
 * use, before it falls back to English.
 */
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "pdf/resources/embedded.hpp"
#include "pdf/resources/resources.hpp"

namespace tess::pdf::resources {

namespace {

// Splits a theme key into locale and message key: "i18n.de.title.main" gives "de" and
// "title.main".
const RE2& i18nKeyPattern() {
  static const RE2 re(R"(i18n\.([a-z]{2})\.(.+))");
  return re;
}

// The built-in image table: image key -> image names.
const std::map<std::string, std::vector<std::string>>& imageTable() {
  // Only names listed for a key are tried for it. Each stands for the embedded file
  // images/<name>.png.
  static const std::map<std::string, std::vector<std::string>> t = {
      {"signaturePage.brandLogo.image", {"zuv_de", "zuv_en", "zuv_fr", "zuv_it", "atlas", "meridian_en", "orbis"}},
      {"signatureCard.badge.image", {"tessellarium", "zuv"}},
  };
  return t;
}

// The shared caches of parsed themes and translations, under one lock.
struct Caches {
  // Guards both maps. The values are shared pointers to const data, so a caller can go on reading
  // a theme after the lock is released, even if a later load replaces the entry.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Theme>> themes;
  std::map<std::string, std::shared_ptr<const std::map<std::string, std::string>>> translations;
};
Caches& caches() {
  static Caches c;
  return c;
}

// With the last argument false, a syntax error gives a discarded value and no exception. Values
// that are not strings are dropped: {"a":"x","b":3} yields only a.
Result<Theme> parseFlat(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("invalid JSON in built-in table");
  Theme t;
  for (auto& [k, v] : j.items()) {
    if (v.is_string()) t[k] = v.get<std::string>();
  }
  return t;
}

bool hasThemeRow(const std::string& brand) { return Embedded("themes/" + brand + ".json").has_value(); }

// Parses before taking the lock, so an error leaves a cached theme as it was. Loading a brand
// again replaces its entry.
Result<void> loadEmbeddedBrandConfig(const std::string& brand) {
  auto text = Embedded("themes/" + brand + ".json");
  if (!text) return fail(fmt::format("no embedded brand config found for \"{}\"", brand));
  auto t = parseFlat(*text);
  if (!t) return fail(t.error());
  auto& c = caches();
  std::lock_guard lock(c.mu);
  c.themes[brand] = std::make_shared<const Theme>(std::move(*t));
  return {};
}

// Does not load anything: null means that the brand has not been loaded yet.
std::shared_ptr<const Theme> cachedTheme(const std::string& brand) {
  auto& c = caches();
  std::lock_guard lock(c.mu);
  auto it = c.themes.find(brand);
  return it == c.themes.end() ? nullptr : it->second;
}

// Holds the lock while loading, so two threads do not parse the same locale twice. The mutex is
// not recursive, so nothing called from here may take it again. Failures are not cached.
Result<std::shared_ptr<const std::map<std::string, std::string>>> loadLocale(const std::string& locale) {
  auto& c = caches();
  std::lock_guard lock(c.mu);
  if (auto it = c.translations.find(locale); it != c.translations.end()) return it->second;
  auto text = Embedded("i18n/" + locale + ".json");
  if (!text || locale.find('/') != std::string::npos) return fail(fmt::format("locale \"{}\" not found", locale));
  auto t = parseFlat(*text);
  if (!t) return fail(t.error());
  auto p = std::make_shared<const std::map<std::string, std::string>>(std::move(*t));
  c.translations[locale] = p;
  return p;
}

using Overrides = std::map<std::string, std::map<std::string, std::string>>;

Overrides getI18nOverrides(const Theme& theme) {
  Overrides o;
  for (const auto& [k, v] : theme) {
    std::string locale, key;
    if (RE2::PartialMatch(k, i18nKeyPattern(), &locale, &key)) o[locale][key] = v;
  }
  return o;
}

// Entries of from win over those already in into, so the order of the calls decides the priority.
void mergeI18nOverrides(Overrides& into, const Overrides& from) {
  for (const auto& [locale, kv] : from)
    for (const auto& [k, v] : kv) into[locale][k] = v;
}

}  // namespace

void SetLocale(BrandingSelection& sel, std::string locale) { sel.Locale = std::move(locale); }

std::vector<std::string> GetLocaleWithFallback(const BrandingSelection& sel) {
  if (sel.Locale == "en") return {"en"};
  return {sel.Locale, "en"};
}

std::vector<std::string> GetBrandingWithFallback(const BrandingSelection& sel) {
  if (sel.Brand == DefaultBranding) return {sel.Brand};
  return {sel.Brand, DefaultBranding};
}

// For "de" the order is: overrides for de, the de table, overrides for en, the en table, and
// finally the key itself. An override counts even if its locale has no built-in table. The
// recursion is at most one level deep, because "en" returns before it.
std::string trans(const BrandingSelection& sel, const std::string& locale, std::string_view key) {
  auto builtin = loadLocale(locale);  // a missing locale is ignored here
  std::string k(key);
  if (auto l = sel.I18nOverrides.find(locale); l != sel.I18nOverrides.end())
    if (auto v = l->second.find(k); v != l->second.end()) return v->second;
  if (builtin)
    if (auto v = (*builtin)->find(k); v != (*builtin)->end()) return v->second;
  if (locale == "en") return k;
  return trans(sel, "en", key);
}

std::string Trans(const BrandingSelection& sel, std::string_view key) { return trans(sel, sel.Locale, key); }

Result<void> SetBranding(BrandingSelection& sel, std::string_view brandIn, const Theme* external) {
  std::string brand(brandIn);
  std::string chosen = DefaultBranding;
  // A brand with its own theme is taken as it is. Without one, "zuv-pro-x" falls back to "zuv",
  // while "zuv-pro-guest" and unknown or empty names get the default brand.
  if (!brand.empty() && hasThemeRow(brand)) chosen = brand;
  else if (brand.starts_with("zuv-pro") && !brand.ends_with("guest")) chosen = "zuv";
  if (auto r = loadEmbeddedBrandConfig(chosen); !r) return r;
  if (chosen != DefaultBranding)
    if (auto r = loadEmbeddedBrandConfig(DefaultBranding); !r) return r;
  // The selection is changed only after the themes have loaded, so a failure leaves it untouched.
  // The external theme is copied and need not outlive the call.
  sel.Brand = chosen;
  sel.ExternalTheme = external ? *external : Theme{};

  Overrides o;
  // Merged from the weakest to the strongest source: default brand, chosen brand, external theme.
  if (auto d = cachedTheme(DefaultBranding)) mergeI18nOverrides(o, getI18nOverrides(*d));
  if (chosen != DefaultBranding)
    if (auto t = cachedTheme(chosen)) mergeI18nOverrides(o, getI18nOverrides(*t));
  mergeI18nOverrides(o, getI18nOverrides(sel.ExternalTheme));
  sel.I18nOverrides = std::move(o);
  return {};
}

// The first theme that has the key decides, even if its value is empty, so an empty external entry
// hides the built-in one. A missing key also gives "".
std::string GetValue(const BrandingSelection& sel, std::string_view keyIn) {
  std::string key(keyIn);
  if (auto it = sel.ExternalTheme.find(key); it != sel.ExternalTheme.end()) return it->second;
  if (auto t = cachedTheme(sel.Brand))
    if (auto it = t->find(key); it != t->end()) return it->second;
  if (sel.Brand != DefaultBranding)
    if (auto d = cachedTheme(DefaultBranding))
      if (auto it = d->find(key); it != d->end()) return it->second;
  return "";
}

// An empty optional means that there is no image, which is not an error. RemoveValue asks for this
// and skips the built-in images. Any other non-empty value must load as an external resource, or
// the call fails. An empty value leads to the built-in table.
Result<std::optional<std::string>> GetResource(const BrandingSelection& sel, std::string_view key) {
  std::string v = GetValue(sel, key);
  if (v == RemoveValue) return std::optional<std::string>{};
  if (!v.empty()) {
    auto bytes = GetExternalResource(v);
    if (!bytes) return fail(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
  }
  auto row = imageTable().find(std::string(key));
  if (row == imageTable().end()) return std::optional<std::string>{};
  auto exists = [&](const std::string& name) {
    return std::find(row->second.begin(), row->second.end(), name) != row->second.end();
  };
  // The plain brand name is tried before its localised forms, and the default brand comes last.
  // For "zuv" with locale "de" the names are zuv, zuv_de and zuv_en; the signature page logo lists
  // no plain zuv, so zuv_de is the first candidate.
  for (const auto& brand : GetBrandingWithFallback(sel)) {
    std::vector<std::string> names{brand};
    for (const auto& locale : GetLocaleWithFallback(sel)) names.push_back(brand + "_" + locale);
    for (const auto& name : names) {
      if (!exists(name)) continue;
      // A listed name without an embedded file does not end the search; the next name is tried.
      if (auto img = Embedded("images/" + name + ".png")) return std::optional<std::string>(std::string(*img));
    }
  }
  return std::optional<std::string>{};
}

}  // namespace tess::pdf::resources
