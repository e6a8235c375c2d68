// The record's inputs and the pure helpers of preparation.
#include "cli/service/service.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cli/service/internal.hpp"

namespace tess::cli::service {
namespace {

TEST(FileIDFromLink, LastPathElement) {
  struct Case {
    const char* link;
    const char* want;
  } cases[] = {
      {"", ""},
      {"https://archive.example/x/ab12#AAECAw==", "ab12"},
      {"https://archive.example/x/ab12/", "ab12"},
      {"https://archive.example/x/ab12//#key", "ab12"},
      {"C:\\docs\\file-7", "file-7"},
      {"#only-a-fragment", "."},
      {"plain-id", "plain-id"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileIDFromLink(c.link), c.want) << c.link;
}

// GetID changes its object: an id derived from URL is written back to ID, and a preset ID wins
// even when URL would give another one ("other" here).
TEST(FileReference, GetIDPrefersIDAndCachesTheLinksID) {
  FileReference both{.ID = "file-1", .URL = "https://a.example/x/other"};
  EXPECT_EQ(both.GetID(), "file-1");
  FileReference linkOnly{.URL = "https://a.example/x/ab12#k"};
  EXPECT_EQ(linkOnly.GetID(), "ab12");
  EXPECT_EQ(linkOnly.ID, "ab12");
  FileReference none;
  // With neither ID nor URL the answer is "", not ".", because an empty link has an empty id.
  EXPECT_EQ(none.GetID(), "");
  EXPECT_FALSE(none.HasURL());
  EXPECT_FALSE(none.HaveDocument());
}

// The expected texts are compared whole, so they also fix the key order, which follows jsonFields.
TEST(SignaturePosition, StringLeavesOutZeroFieldsAndWritesShortestNumbers) {
  EXPECT_TRUE(SignaturePosition{}.IsEmpty());
  EXPECT_EQ(SignaturePosition{}.String(), "");
  EXPECT_EQ(SignaturePosition{.PageNo = 1}.String(), R"({"pageNo":1})");
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the commas inside the braces.
  EXPECT_EQ((SignaturePosition{.Llx = 100.5, .LegalWeight = "qes"}.String()), R"({"llx":100.5,"legalWeight":"qes"})");
  EXPECT_EQ((SignaturePosition{.PageNo = 2, .Llx = 100, .Lly = 12.5, .Height = 40, .Rotate = 90,
                               .Positioning = "relative", .Placeholder = "sig1", .LegalWeight = "aes",
                               .Jurisdiction = "eu"}
                 .String()),
            R"({"pageNo":2,"llx":100,"lly":12.5,"height":40,"rotate":90,"positioning":"relative",)"
            R"("placeholder":"sig1","legalWeight":"aes","jurisdiction":"eu"})");
  // An infinite coordinate is not zero, so the position is not empty, yet it has no JSON form. An
  // empty String() therefore does not prove that IsEmpty() holds.
  SignaturePosition bad{.Llx = std::numeric_limits<double>::infinity()};
  EXPECT_FALSE(bad.IsEmpty());
  EXPECT_EQ(bad.String(), "");
  EXPECT_EQ((SignaturePosition{.Lly = std::nan("")}.String()), "");
}

TEST(WatermarkReplacements, NameTitleAndOptionalZuvID) {
  api::User u;
  u.Name = "Alice Example";
  u.Affiliation = "Example Ltd";
  u.Address = "Main St 1";
  u.PostalCode = "8000";
  u.Location = "Zurich";
  u.Email = "alice@example.com";
  auto r = watermarkReplacements(u);
  EXPECT_EQ(r["{{NAME}}"], "Alice Example");
  EXPECT_EQ(r["{{ADDRESS}}"], "Main St 1, 8000 Zurich");
  EXPECT_EQ(r["{{ZIP_CITY}}"], "8000 Zurich");
  EXPECT_EQ(r["{{STREET_NO}}"], "Main St 1");
  EXPECT_EQ(r["{{ORGANISATION}}"], "Example Ltd");
  EXPECT_EQ(r["{{EMAIL}}"], "alice@example.com");
  // Presence is tested with contains before any indexing of the same key, since r[...] would
  // insert a missing key and then read as "".
  EXPECT_FALSE(r.contains("{{ZUVID}}"));
  ASSERT_TRUE(r.contains(std::string(kCharsetPlaceholder)));
  EXPECT_EQ(r[std::string(kCharsetPlaceholder)], "");
  EXPECT_EQ(kCharsetPlaceholder.size(), 211u);

  u.Title = "Dr.";
  u.ExternalAccountId = "zuv-9";
  r = watermarkReplacements(u);
  EXPECT_EQ(r["{{NAME}}"], "Dr. Alice Example");
  EXPECT_EQ(r["{{ZUVID}}"], "zuv-9");
}

// The flag picks the feature: "digital_archive" when true, "watermark" when false. Within
// "templates" the scope is looked up first, then "default"; within that entry the language, then
// "default". A flat "template_urls" map skips the scope step.
TEST(GetWatermarkPath, ScopeLanguageAndErrors) {
  auto user = [](json::Json features) {
    api::User u;
    u.Features_.Map = std::move(features);
    return u;
  };
  // EXPECT_TRUE is used because ASSERT_TRUE returns without a value, which a lambda returning a
  // tag does not allow.
  auto tag = [](const char* t) {
    auto r = language::ParseLang(Context(), t);
    EXPECT_TRUE(r);
    return *r;
  };
  // Traced: "fr-CH" with "certify" finds no French entry and takes certify.pdf. "register" has no
  // entry of its own, so it moves to the "default" scope, where the empty language matches the ""
  // key (und.pdf) and "it" falls to any.pdf.
  const json::Json templates = {
      {"templates",
       {{"certify", {{"de", "https://t.example/certify-de.pdf"}, {"default", "https://t.example/certify.pdf"}}},
        {"default", {{"", "https://t.example/und.pdf"}, {"default", "https://t.example/any.pdf"}}}}}};
  // A user without the feature gets an empty path and no error when da is false, but an error when
  // da is true.
  struct Case {
    bool da;
    json::Json features;
    const char* lang;
    const char* scope;
    const char* want;     // the URL, when no error
    const char* wantErr;  // the error text, or nullptr
  } cases[] = {
      {false, {{"watermark", templates}}, "de", "certify", "https://t.example/certify-de.pdf", nullptr},
      {false, {{"watermark", templates}}, "fr-CH", "certify", "https://t.example/certify.pdf", nullptr},
      {false, {{"watermark", templates}}, "", "register", "https://t.example/und.pdf", nullptr},
      {false, {{"watermark", templates}}, "it", "register", "https://t.example/any.pdf", nullptr},
      {true, {{"digital_archive", templates}}, "de", "certify", "https://t.example/certify-de.pdf", nullptr},
      {true, {{"digital_archive", {{"template_urls", {{"fr", "https://t.example/fr.pdf"}}}}}}, "fr", "sign",
       "https://t.example/fr.pdf", nullptr},
      {false, json::Json::object(), "de", "register", "", nullptr},
      {true, json::Json::object(), "de", "register", "", "missing digital_archive feature"},
      {false, {{"watermark", "text"}}, "de", "register", "", "wrong type of digital_archive feature"},
      {false, {{"watermark", {{"templates", 1}}}}, "de", "register", "", "wrong type of templates"},
      {false, {{"watermark", {{"templates", {{"sign", {{"de", "x"}}}}}}}}, "de", "register", "",
       "missing register and default templates"},
      {false, {{"watermark", {{"templates", {{"default", "x"}}}}}}, "de", "register", "", "wrong type of template_urls"},
      {false, {{"watermark", {{"other", 1}}}}, "de", "register", "", "missing template_urls"},
      {false, {{"watermark", {{"template_urls", {{"de", "x"}}}}}}, "fr", "register", "", "no default"},
  };
  for (const auto& c : cases) {
    auto got = getWatermarkPath(c.da, tag(c.lang), c.scope, user(c.features));
    if (c.wantErr) {
      ASSERT_FALSE(got) << c.features.dump();
      // Only a part of the error text is matched, so context wrapped around it does not break the
      // row.
      EXPECT_NE(got.error().text().find(c.wantErr), std::string::npos) << got.error().text();
    } else {
      ASSERT_TRUE(got) << c.features.dump() << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.features.dump() << " " << c.lang;
    }
  }
}

// The 64 hex digits decode to 32 bytes, which base64 writes as 11 groups of 4, so 44 characters
// with one "=". The leading bytes fb ff 00 become "-_8A", covering both characters in which the
// URL-safe alphabet differs from the standard one.
TEST(LinkWithKey, PaddedURLSafeBase64OfTheKeyBytes) {
  auto l = linkWithKey("https://s.example/AbCdEfGhIjK", "fbff00112233445566778899aabbccddeeff00112233445566778899aabbccdd");
  ASSERT_TRUE(l);
  const std::string frag = l->substr(l->find('#') + 1);
  EXPECT_EQ(frag.size(), 44u);
  EXPECT_EQ(frag, "-_8AESIzRFVmd4iZqrvM3e7_ABEiM0RVZneImaq7zN0=");
  // An empty key returns the link unchanged, without a trailing "#".
  auto none = linkWithKey("https://s.example/AbCdEfGhIjK", "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "https://s.example/AbCdEfGhIjK");
  // A key that is not hex is an error, not a link without a key.
  EXPECT_FALSE(linkWithKey("https://s.example/x", "zz"));
}

}  // namespace
}  // namespace tess::cli::service
