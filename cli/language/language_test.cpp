/*
 * Checks ParseLang with tables of inputs: canonical output, the two spellings of the undetermined
 * tag, and the full error for malformed text. The results rely on the language data of the linked
 * ICU.
 */
#include "cli/language/language.hpp"

#include <gtest/gtest.h>

#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"

namespace tess::cli::language {
namespace {

// "EN_us" covers separator and case together, "iw" a deprecated code, "i-klingon" a legacy tag and
// "es-419" a numeric region.
TEST(ParseLang, ValidTagsAreCanonical) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en-US", "en-US"}, {"de-CH", "de-CH"},   {"fr", "fr"},       {"it-ch", "it-CH"},
      {"EN_us", "en-US"}, {"iw", "he"},         {"i-klingon", "tlh"}, {"zh-hant-tw", "zh-Hant-TW"},
      {"es-419", "es-419"},
  };
  for (const auto& [in, want] : cases) {
    auto tag = ParseLang(Context(), in);
    ASSERT_TRUE(tag) << in << ": " << tag.error().text();
    EXPECT_EQ(tag->String(), want) << in;
    EXPECT_FALSE(tag->IsUndetermined());
  }
}

TEST(ParseLang, EmptyAndUndeterminedGiveTheZeroTag) {
  for (const char* in : {"", "und"}) {
    auto tag = ParseLang(Context(), in);
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->IsUndetermined());
    EXPECT_EQ(tag->String(), "");
    EXPECT_EQ(*tag, Tag());
  }
}

TEST(ParseLang, UnparsableTextGivesInvalidLanguage) {
  // A recognisable trace is put into the context to show that the error carries it.
  const servicekit::tracing::TraceContext trace{"00", std::string(32, '1'), std::string(16, '2'), "00"};
  Context ctx = servicekit::tracing::WithTraceContext(Context(), trace);
  // Blanks are not trimmed, and an empty subtag, as in "en-" or "en--US", makes the whole text
  // invalid.
  for (const char* in : {"not a language", "x", "en-", "en--US", "123", " en", "english!"}) {
    auto tag = ParseLang(ctx, in);
    ASSERT_FALSE(tag) << in;
    auto e = platform::errors::GetError(tag.error());
    ASSERT_TRUE(e) << in;
    EXPECT_EQ(e->Code, "invalid_language");
    EXPECT_EQ(e->Message, "unable to parse language");
    EXPECT_EQ(e->Trace, trace);
    ASSERT_NE(tag.error().cause(), nullptr);
    EXPECT_EQ(tag.error().cause()->text(), "language: tag is not well-formed");
  }
}

}  // namespace
}  // namespace tess::cli::language
