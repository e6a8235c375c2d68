#pragma once
// QR codes of archive links: error-correction level M, no quiet zone, as raster images; and QR
// codes of any content as PNG files written a row at a time.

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

// The QR code `modules` (libqrencode's matrix: `width` rows of `width` bytes, bit 0 set on a
// dark module) inside a quiet zone of `quietZone` light modules, as an opaque black-on-white PNG
// of `size` pixels square (at least one pixel a module: a smaller size gives the code at that
// scale): every module the same whole number of pixels, the code centred. The bytes are those
// EncodePNG writes for the same picture; the picture itself is never held, each row is made
// from the modules as it is written, so memory is that of the PNG file alone.
Result<std::string> QRCodePNG(const unsigned char* modules, int width, int quietZone, int size);

}  // namespace tess::pdf::writer
