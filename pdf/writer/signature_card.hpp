#pragma once
// The signature card: the raster image shown in a PAdES signature field (2.5 times as wide as
// high, drawn at 200 pixels per inch by its caller), with the signer's name or handwritten
// image, the theme's badge, free texts, the date and the line that states the legal weight.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "pdf/model/model.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::pdf::writer {

// What drawing needs of the call's locale and brand theme.
struct CallResources {
  // The theme value of a key: colours ("color.grey100", hex without "#") and settings
  // ("signaturePage.brandLogo.width"); "" when the theme has none.
  std::function<std::string(std::string_view key)> theme;
  // The translation of a key in the call's locale (the key itself when there is none).
  std::function<std::string(std::string_view key)> trans;
  // The theme resource of a key ("signatureCard.badge.image"); none when the theme has none.
  std::function<Result<std::optional<std::string>>(std::string_view key)> resource;
  // The bytes of a signature image given as base64, a data URI or an allowed address.
  std::function<Result<std::string>(std::string_view ref)> externalResource;
  // The built-in product logo (PNG) of the signature pages.
  std::string poweredByLogo;
  // The regular and the bold TrueType fonts.
  std::string regularFont;
  std::string boldFont;
};

// The card for a width of `width` pixels: int(width) by int(width / 2.5) pixels.
Result<Image> GenerateSignatureCard(double width, const model::SignatureOptions& opts, const CallResources& res);

// The legal-weight line of a card ("Signed with QES (CH)"); empty when nothing is drawn.
std::string signatureCardLegalWeightText(const model::SignatureOptions& opts, const CallResources& res);

// Scales to `w` pixels wide keeping the aspect ratio.
Result<Image> ScaleToWidth(const Image& img, int w);
// Scales to fit within w by h pixels keeping the aspect ratio.
Result<Image> ScaleToFit(const Image& img, int w, int h);

// Go's "%s" formatting of one argument: the first "%s" takes the value.
std::string formatOne(std::string_view format, std::string_view value);

}  // namespace tess::pdf::writer
