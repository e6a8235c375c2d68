#pragma once
// The digital-twin card: a raster card (2.5 times as wide as high) with the QR code of the
// document's archive link, a title and a short description.

#include <string_view>

#include "base/result.hpp"
#include "pdf/writer/raster.hpp"
#include "pdf/writer/signature_card.hpp"

namespace tess::pdf::writer {

// The card for `link`, `width` pixels wide (the canvas takes the integer part).
Result<Image> generateDigitalArchiveQrCodeField(std::string_view link, double width, const CallResources& res);

}  // namespace tess::pdf::writer
