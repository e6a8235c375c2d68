#pragma once
// Language overrides: a text turned into a checked BCP 47 tag (ICU), or the undetermined tag.

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::cli::language {

inline constexpr std::string_view CodeInvalidLanguage = "invalid_language";
inline constexpr std::string_view MessageInvalidLanguage = "unable to parse language";

// A BCP 47 language tag; the default value is the undetermined tag, whose text is "".
class Tag {
 public:
  Tag() = default;
  // "" for the undetermined tag, else the canonical BCP 47 text ("en-US", "de-CH").
  const std::string& String() const { return text_; }
  bool IsUndetermined() const { return text_.empty(); }
  friend bool operator==(const Tag&, const Tag&) = default;

 private:
  friend Result<Tag> ParseLang(const Context& ctx, std::string_view text);
  explicit Tag(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// "" gives the undetermined tag. Otherwise the text is parsed as a BCP 47 tag ("_" is accepted
// as a separator) and canonicalised (case, deprecated and legacy forms); "und" gives the
// undetermined tag. Failure: Error "invalid_language", "unable to parse language", the
// context's trace, the parse failure as cause.
Result<Tag> ParseLang(const Context& ctx, std::string_view text);

}  // namespace tess::cli::language
