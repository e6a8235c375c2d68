/*
 * Serves the compiled-in fonts, images and translations, and limits image rotation to quarter
 * turns. Files are found by name in one table, and the font and image getters turn an unknown name
 * into an empty view. Translations are parsed per locale into a shared cache: the public functions
 * take its mutex, and the helpers ending in Locked rely on it being held. A translation goes from
 * the locale to English to the key, loading tables as needed.
 */
#include "pdflegacy/resources/resources.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pdf/writer/pades.hpp"
#include "pdflegacy/resources/embedded.hpp"

namespace tess::pdflegacy::resources {

namespace {

std::string_view embedded(std::string_view name) { return Embedded(name).value_or(std::string_view{}); }

using Table = std::map<std::string, std::string, std::less<>>;

std::mutex& cacheMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, Table>& cache() {
  static std::map<std::string, Table> tables;
  return tables;
}

// With the cache's lock held.
Result<void> loadLocaleLocked(const std::string& locale) {
  // Checked before the file name is built, so no other locale text reaches the lookup.
  if (locale != "de" && locale != "en" && locale != "fr" && locale != "it")
    return fail(fmt::format("locale \"{}\" not found", locale));
  auto bytes = Embedded("i18n/" + locale + ".json");
  if (!bytes) return fail(fmt::format("locale \"{}\" not found", locale));
  Table table;
  try {
    auto j = nlohmann::json::parse(*bytes);
    // Values that are not strings are skipped, so such a key behaves as untranslated.
    for (auto& [k, v] : j.items())
      if (v.is_string()) table.emplace(k, v.get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("translation table \"{}\": {}", locale, e.what()));
  }
  // Stored only after the whole text has parsed, so a failure leaves the cache as it was.
  cache()[locale] = std::move(table);
  return {};
}

// With the cache's lock held; "" when the locale has no table or no text for the key.
std::string lookupLocked(const std::string& locale, std::string_view key) {
  auto& tables = cache();
  auto it = tables.find(locale);
  if (it == tables.end()) {
    // A locale other than the four simply has no table.
    if (!loadLocaleLocked(locale)) return "";
    it = tables.find(locale);
  }
  auto t = it->second.find(key);
  // Returns a copy, because the text is used after the lock is gone and a later load may replace
  // the table.
  return t == it->second.end() ? std::string() : t->second;
}

}  // namespace

std::optional<std::string_view> Embedded(std::string_view name) {
  for (size_t i = 0; i < kEmbeddedFileCount; i++) {
    if (name == kEmbeddedFiles[i].name)
      return std::string_view(reinterpret_cast<const char*>(kEmbeddedFiles[i].data), kEmbeddedFiles[i].size);
  }
  return std::nullopt;
}

std::string_view RobotoRegular() { return embedded("fonts/roboto-regular.ttf"); }
std::string_view RobotoMedium() { return embedded("fonts/roboto-medium.ttf"); }
std::string_view ScriptFont() { return embedded("fonts/script.otf"); }
std::string_view SealPNG() { return embedded("images/seal.png"); }
std::string_view PenPNG() { return embedded("images/pen.png"); }

Result<FontFace> LoadFontFace(std::string_view font, double size) { return FontFace::Load(font, size); }

Result<void> loadLocale(const std::string& locale) {
  std::lock_guard lk(cacheMutex());
  return loadLocaleLocked(locale);
}

// Both lookups share one lock. A thread cannot lock a std::mutex twice, so this must not call
// loadLocale.
std::string trans(const std::string& locale, std::string_view key) {
  std::lock_guard lk(cacheMutex());
  std::string text = lookupLocked(locale, key);
  if (text.empty() && locale != "en") text = lookupLocked("en", key);
  return text.empty() ? std::string(key) : text;
}

Result<Image> RotateImage(const Image& img, double degrees) {
  // Negative multiples pass too: fmod(-90, 90) is -0.0, which equals 0.0. NaN compares unequal and
  // is refused.
  if (std::fmod(degrees, 90.0) != 0.0) return fail("image can only be rotated by 90 degree increments");
  if (std::fmod(degrees, 360.0) == 0.0) return img;
  return pdf::writer::RotateImage(img, degrees);
}

}  // namespace tess::pdflegacy::resources
