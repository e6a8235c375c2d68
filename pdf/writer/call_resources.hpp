#pragma once
// The drawing resources of one preparation or signing call, from its brand and locale.

#include <string>

#include "base/result.hpp"
#include "pdf/resources/resources.hpp"
#include "pdf/writer/signature_card.hpp"

namespace tess::pdf::writer {

// Theme values, translations, theme images, external resources and the built-in faces of the
// selection (copied: the result does not refer to `sel`).
Result<CallResources> CallResourcesFor(const resources::BrandingSelection& sel);

// Sets the locale and selects the brand (without an external theme), then CallResourcesFor.
Result<CallResources> CallResourcesFor(std::string_view locale, std::string_view brand);

// The built-in product logo of the signature pages: a PNG of 480 by 88 pixels, drawn once.
Result<std::string> PoweredByLogoPNG();

}  // namespace tess::pdf::writer
