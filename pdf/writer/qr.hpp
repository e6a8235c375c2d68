#pragma once
// QR codes of archive links: error-correction level M, no quiet zone, as raster images.

#include <string_view>

#include "base/result.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::pdf::writer {

// The colour of the modules of archive-link QR codes (#203346).
inline constexpr Rgba kQrModuleColor{32, 51, 70, 255};

// The QR code of `text` as a square of `size` pixels: every module the same whole number of
// pixels, centred on the background when the size is not a multiple of the module count; a size
// below the module count gives one pixel per module.
Result<Image> QRCodeImage(std::string_view text, int size, Rgba fg = kQrModuleColor,
                          Rgba bg = Rgba{255, 255, 255, 255});

}  // namespace tess::pdf::writer
