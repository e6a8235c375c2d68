/*
 * Checks branding, translations, resource decoding, fetching and the built-in fonts through the
 * public functions. Most branding and translation tests build a BrandingSelection with select and
 * then query it. The fetch tests run a local HTTP server in a fixture and steer the allow list
 * through the environment variable, which is process-wide and therefore cleared after each of
 * them. Expected values depend on the embedded themes, images and fonts, so changing those means
 * changing the numbers here.
 */
#include "pdf/resources/resources.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace tess::pdf::resources {
namespace {

// Sets the locale before the brand. A SetBranding failure is recorded but does not stop the test,
// so the selection is returned either way.
BrandingSelection select(const std::string& brand, const std::string& locale = "en", const Theme* ext = nullptr) {
  BrandingSelection sel;
  SetLocale(sel, locale);
  auto r = SetBranding(sel, brand, ext);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return sel;
}

// An id starting with "zuv-pro" resolves to "zuv" except for the guest one, and an unknown or
// empty id gives the default brand.
TEST(Branding, BrandChoiceRules) {
  struct Case {
    std::string id, want;
  } cases[] = {{"zuv-pro", "zuv"},          {"zuv-pro-team", "zuv"}, {"zuv-pro-guest", "tessellarium"},
               {"", "tessellarium"},        {"nope", "tessellarium"}, {"zuv", "zuv"},
               {"tessellarium", "tessellarium"}, {"orbis", "orbis"}};
  for (const auto& c : cases) EXPECT_EQ(select(c.id).Brand, c.want) << c.id;
}

TEST(Branding, ValuesWithFallbackToTheDefaultTheme) {
  auto zuv = select("zuv");
  EXPECT_EQ(GetValue(zuv, "color.brandPrimary600"), "F39900");
  EXPECT_EQ(GetValue(zuv, "color.grey900"), "0f172a");  // from the default theme
  EXPECT_EQ(GetValue(zuv, "signaturePage.brandLogo.width"), "78");
  // A missing key gives an empty string rather than an error.
  EXPECT_EQ(GetValue(zuv, "no.such.key"), "");
  auto def = select("tessellarium");
  EXPECT_EQ(GetValue(def, "signaturePage.hidePoweredByTessellarium"), "no");
  EXPECT_EQ(GetValue(def, "signaturePage.brandLogo.width"), "");
  // The caller's own theme wins over the brand's: 64 replaces the 78 seen above.
  Theme ext{{"signaturePage.brandLogo.width", "64"}};
  EXPECT_EQ(GetValue(select("zuv", "en", &ext), "signaturePage.brandLogo.width"), "64");
}

TEST(Branding, BuiltInImages) {
  auto def = select("tessellarium");
  auto logo = GetResource(def, "signaturePage.brandLogo.image");
  ASSERT_TRUE(logo);
  // Two layers are checked: the Result succeeds, while the optional inside it is empty because
  // this brand has no logo.
  EXPECT_FALSE(*logo);
  auto badge = GetResource(def, "signatureCard.badge.image");
  ASSERT_TRUE(badge && *badge);
  // Byte 0 of a PNG file is not a letter, so the name is looked for from byte 1.
  EXPECT_EQ((*badge)->substr(1, 3), "PNG");

  // The width sits at bytes 16 to 19, big-endian, after the 8-byte signature and the length and
  // type of the first chunk. For 320 the bytes are 0, 0, 1 and 64.
  auto pngWidth = [](const std::string& png) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(png[i]); };
    return (b(16) << 24) | (b(17) << 16) | (b(18) << 8) | b(19);
  };
  // The width shows which localised image was chosen; an empty locale gives the same width as
  // Spanish.
  struct Case {
    std::string locale;
    int width;
  } cases[] = {{"fr", 320}, {"es", 310}, {"", 310}, {"it", 328}};
  for (const auto& c : cases) {
    auto img = GetResource(select("zuv", c.locale), "signaturePage.brandLogo.image");
    ASSERT_TRUE(img && *img) << c.locale;
    EXPECT_EQ(pngWidth(**img), c.width) << c.locale;
  }
  auto removed = GetResource(select("vela"), "signatureCard.badge.image");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
}

TEST(Branding, ExternalThemeResources) {
  // The remove value yields success with no image, and the built-in one is not used in its place.
  Theme remove{{"signatureCard.badge.image", "_remove_"}};
  auto none = GetResource(select("zuv", "en", &remove), "signatureCard.badge.image");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  Theme data{{"signatureCard.badge.image", "data:image/png;base64,aGVsbG8="}};
  auto hello = GetResource(select("zuv", "en", &data), "signatureCard.badge.image");
  ASSERT_TRUE(hello && *hello);
  EXPECT_EQ(**hello, "hello");
  // "abcd" decodes, then the lone 'e' at offset 4 is too short to make a byte, hence the position
  // in the error.
  Theme five{{"signatureCard.badge.image", "abcde"}};
  auto bad = GetResource(select("zuv", "en", &five), "signatureCard.badge.image");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "illegal base64 data at input byte 4");
  // Four symbols of six bits make exactly three bytes.
  Theme four{{"signatureCard.badge.image", "abcd"}};
  auto three = GetResource(select("zuv", "en", &four), "signatureCard.badge.image");
  ASSERT_TRUE(three && *three);
  EXPECT_EQ((*three)->size(), 3u);
}

TEST(Resources, Base64Forms) {
  // The cases cover padded text, a line break inside it, both URL-safe forms and a data URI. In
  // "-_-_" the values 62, 63, 62, 63 pack into fb ff bf.
  struct Case {
    std::string text, want;
  } cases[] = {{"aGVsbG8=", "hello"},           {"aGVs\r\nbG8=", "hello"}, {"-_-_", "\xfb\xff\xbf"},
               {"_w==", "\xff"},          {"data:a/b;base64,aGk=", "hi"}};
  for (const auto& c : cases) {
    auto v = GetExternalResource(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(*v, c.want) << c.text;
  }
  // Unpadded text of the standard alphabet matches the first form and is read padded.
  EXPECT_FALSE(GetExternalResource("aGVsbG8"));
  // The space and "!" rule out each base64 form and there is no scheme, so the text is refused
  // without a request.
  EXPECT_EQ(GetExternalResource("not base64!").error().text(), "access to resource is forbidden");
}

TEST(I18n, TranslationsAndFallbacks) {
  auto en = select("tessellarium");
  EXPECT_EQ(Trans(en, "signaturePage.title"), "Signatures");
  EXPECT_EQ(Trans(en, "no.such.key"), "no.such.key");
  // This key has no text under the default brand and comes back as itself, while the zuv brand has
  // one for French below.
  EXPECT_EQ(Trans(en, "signaturePage.brandLogo.url"), "signaturePage.brandLogo.url");
  EXPECT_EQ(Trans(select("tessellarium", "de"), "signatureCard.seal"), "Siegel");
  EXPECT_EQ(Trans(select("tessellarium", "es"), "signatureCard.seal"), "Seal");
  EXPECT_EQ(Trans(select("zuv", "de"), "signatureCard.ses"), "FES");
  EXPECT_EQ(Trans(select("zuv", "en"), "signatureCard.ses"), "AES");
  EXPECT_EQ(Trans(select("zuv", "fr"), "signaturePage.brandLogo.url"), "https://zuv.example/fr");

  // A theme key of the form "i18n.<locale>.<key>" overrides one translation in that locale only.
  Theme ext{{"i18n.de.signaturePage.title", "Unterschriften"}};
  auto de = select("zuv", "de", &ext);
  EXPECT_EQ(Trans(de, "signaturePage.title"), "Unterschriften");
  // Changing the locale on the same selection takes effect without another SetBranding call, and
  // the German override does not leak into the other languages.
  SetLocale(de, "en");
  EXPECT_EQ(Trans(de, "signaturePage.title"), "Signatures");
  SetLocale(de, "fr");
  EXPECT_EQ(Trans(de, "signaturePage.title"), "Signatures");
  SetLocale(de, "it");
  EXPECT_EQ(Trans(de, "signaturePage.title"), "Firme");
}

// Twelve threads run six brand and locale pairs, two threads to a pair, so any state shared
// between selections would show up as a wrong title or colour.
TEST(I18n, ConcurrentSelectionsStayApart) {
  const std::pair<const char*, const char*> calls[] = {
      {"zuv", "de"}, {"tessellarium", "fr"}, {"orbis", "fr"}, {"meridian", "it"}, {"zuv-pro-x", "en"}, {"atlas", "de"}};
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 12; t++) {
    threads.emplace_back([&, t] {
      auto [brand, locale] = calls[t % 6];
      for (int i = 0; i < 200; i++) {
        BrandingSelection sel;
        SetLocale(sel, locale);
        if (!SetBranding(sel, brand, nullptr)) wrong++;
        // Orbis is tested first because its own title wins over the one for its locale, French.
        std::string want = std::string(brand) == "orbis" ? "Signatures Orbis"
                           : std::string(locale) == "de" ? "Signaturen"
                           : std::string(locale) == "it" ? "Firme"
                                                         : "Signatures";
        if (Trans(sel, "signaturePage.title") != want) wrong++;
        std::string primary = GetValue(sel, "color.brandPrimary600");
        // The prefix test covers "zuv-pro-x", which resolves to the zuv brand. The last value is
        // the default theme's.
        std::string wantPrimary = std::string(brand).starts_with("zuv") ? "F39900"
                                  : std::string(brand) == "orbis"      ? "7c3aed"
                                  : std::string(brand) == "meridian"   ? "047857"
                                  : std::string(brand) == "atlas"      ? "1d4ed8"
                                                                       : "0669f2";
        if (primary != wantPrimary) wrong++;
      }
    });
  }
  // Destroying the jthreads joins them, so the count below is final.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

// Runs a local server for each test. The port is bound before the thread starts, so port_ is known
// and the system picks a free one.
class Origins : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/logo.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("PNGDATA", "image/png"); });
    // The target is outside the allow list. Following it would give a connection error instead of
    // the forbidden one the test expects.
    server_.Get("/away", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://localhost:1/elsewhere");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // stop makes the listening call return; without it the join would never finish.
    server_.stop();
    thread_.join();
    unsetenv("ALLOWED_EXTERNAL_RESOURCE_ORIGIN");
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

TEST_F(Origins, AllowListDecidesWhatIsFetched) {
  unsetenv("ALLOWED_EXTERNAL_RESOURCE_ORIGIN");
  auto any = GetExternalResource(base() + "/logo.png");
  ASSERT_TRUE(any) << any.error().text();
  EXPECT_EQ(*any, "PNGDATA");

  // The server's origin is the second entry, so this also proves that the list is split at commas.
  setenv("ALLOWED_EXTERNAL_RESOURCE_ORIGIN", ("https://cdn.example," + base()).c_str(), 1);
  auto second = GetExternalResource(base() + "/logo.png");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, "PNGDATA");
  // One address differs only in port and the other only in scheme, so a matching host is not
  // enough. Both are refused before connecting, so nothing has to listen there.
  for (std::string other : {"http://127.0.0.1:" + std::to_string(port_ + 1) + "/logo.png",
                            "https://127.0.0.1:" + std::to_string(port_) + "/logo.png"}) {
    auto r = GetExternalResource(other);
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().text(), "access to resource is forbidden");
  }
  // A redirect to an origin outside the list is not followed.
  auto away = GetExternalResource(base() + "/away");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().text(), "access to resource is forbidden");

  setenv("ALLOWED_EXTERNAL_RESOURCE_ORIGIN", ("https://cdn.example, " + base()).c_str(), 1);
  EXPECT_FALSE(GetExternalResource(base() + "/logo.png"));  // " http://..." never matches
}

// Compares text widths with the sums of the glyph widths: 2.278 em at 12 points is about 27.34,
// and 2.445 em in bold at 10 points is 24.45.
TEST(Fonts, BuiltInFacesHaveHelveticaMetrics) {
  auto regular = LoadFontFace(RegularFont(), 12);
  ASSERT_TRUE(regular) << regular.error().text();
  // Helvetica widths (1/1000 em): H 722, e 556, l 222, l 222, o 556.
  EXPECT_NEAR((*regular)->Measure("Hello"), 2.278 * 12, 0.05);
  EXPECT_GT((*regular)->Ascent(), 0);
  EXPECT_LT((*regular)->Descent(), 0);
  auto bold = LoadFontFace(BoldFont(), 10);
  ASSERT_TRUE(bold);
  EXPECT_NEAR((*bold)->Measure("Hello"), (0.722 + 0.556 + 0.278 + 0.278 + 0.611) * 10, 0.05);
  // Bytes FreeType cannot parse give a failed Result, not a face.
  EXPECT_FALSE(LoadFontFace("not a font", 12));
}

}  // namespace
}  // namespace tess::pdf::resources
