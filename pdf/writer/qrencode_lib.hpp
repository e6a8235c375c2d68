#pragma once
// libqrencode, opened when the first QR code is drawn rather than when the program starts.

#include <memory>

#include <qrencode.h>

#include "base/result.hpp"

namespace tess::pdf::writer::qrencode {

// The libqrencode entry points the program calls.
struct Lib {
  decltype(&::QRcode_encodeData) encodeData;
  decltype(&::QRcode_encodeString) encodeString;
  decltype(&::QRcode_encodeString8bit) encodeString8bit;
  decltype(&::QRcode_free) free;

  // An encoded symbol, freed by the library.
  using Code = std::unique_ptr<QRcode, decltype(&::QRcode_free)>;
  Code own(QRcode* code) const { return Code(code, free); }
};

// The loaded library, or why it cannot be loaded.
Result<const Lib*> Load();

}  // namespace tess::pdf::writer::qrencode
