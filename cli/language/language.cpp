/*
 * Turns a language text into a canonical tag in two stages: ICU parses and rewrites it, then
 * ParseLang maps the result to a Tag or wraps the failure with its code, message and cause.
 */
#include "cli/language/language.hpp"

#include <string>

#include <unicode/locid.h>
#include <unicode/utypes.h>

#include <fmt/format.h>

#include "platform/errors/errors.hpp"

namespace tess::cli::language {

namespace {

Result<std::string> canonicalTag(std::string_view text) {
  std::string tag(text);
  // ICU's BCP 47 parser accepts only "-" between subtags.
  for (char& c : tag)
    if (c == '_') c = '-';
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || loc.isBogus())
    return fail("language: tag is not well-formed");
  // Parsing alone may keep old forms; this step replaces them, such as "iw" by "he".
  loc.canonicalize(status);
  if (U_FAILURE(status) || loc.isBogus())
    return fail(fmt::format("language: tag cannot be canonicalised: {}", u_errorName(status)));
  std::string out = loc.toLanguageTag<std::string>(status);
  if (U_FAILURE(status)) return fail(fmt::format("language: tag cannot be written: {}", u_errorName(status)));
  return out;
}

}  // namespace

Result<Tag> ParseLang(const Context& ctx, std::string_view text) {
  if (text.empty()) return Tag();
  auto canonical = canonicalTag(text);
  if (!canonical)
    return fail(platform::errors::NewError(ctx, CodeInvalidLanguage, MessageInvalidLanguage, canonical.error()));
  // Both "" and "und" end as the default Tag, so they compare equal.
  if (*canonical == "und") return Tag();
  return Tag(std::move(*canonical));
}

}  // namespace tess::cli::language
