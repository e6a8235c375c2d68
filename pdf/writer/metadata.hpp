#pragma once
// The product metadata of a prepared document (Info entries, salt, claim key pair, stored
// options) and the archive link completed with its key fragment.

#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::writer {

// The maker's web address written after "Tessellarium AG - " into Creator and Producer.
inline constexpr std::string_view kMakerURL = "https://tessellarium.example";
inline constexpr std::string_view kCreatorText = "Tessellarium AG - https://tessellarium.example";
inline constexpr std::string_view kPdfLibraryVersion = "4.4.0";

// Completes DigitalArchiveOptions.Uri (the link stored in the document) and QrCodeUri (the
// link printed in the QR code) with the key fragment. On failure nothing is changed.
Result<void> enhanceDigitalArchiveUriWithFragment(model::DocumentOptions& options);

// Writes Creator, Producer, CreationDate (when absent), ModDate, the salt (unless the document
// has one), a fresh claim key pair, the file uid (when a link is given) and the options' JSON
// into the Info dictionary `info` (changed in place). Returns the key pair.
Result<crypt::ClaimEncryptionKeys> addTessellariumMetadata(QPDFObjectHandle info, const model::DocumentOptions& options,
                                                          const Clock& clock = RealClock(),
                                                          const Random& random = SecureRandom());

// The PDF date form of a time in the machine's local zone: D:YYYYMMDDHHmmSS+HH'mm'.
std::string pdfDate(std::chrono::system_clock::time_point t);

// The last "/"-separated piece of a link's path (percent-decoded); "" without a path.
Result<std::string> fileUIDOfLink(std::string_view link);

}  // namespace tess::pdf::writer
