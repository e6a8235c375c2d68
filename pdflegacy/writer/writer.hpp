#pragma once
// The legacy signature writer: one detached PKCS#7 signature (filter "Adobe.PPKLite", sub-filter
// "adbe.pkcs7.detached") in an incremental update of a prepared document, with the 960 x 468
// visual signature as the field's appearance, in the next free slot of the signature pages or,
// for documents placed "manual", at the caller's rectangle.
//
// The signing callback gets the SHA-512 digest of the byte ranges (128 lowercase hex digits)
// and answers the signature bytes; they must fit the 32767 bytes reserved for them. The texts
// are those of the document's own "TessellariumLocale" ("en" when it has none); one signing
// never changes the language of another.

#include <functional>
#include <utility>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/writer/pades.hpp"
#include "pdflegacy/model/model.hpp"

namespace tess::pdflegacy::writer {

inline constexpr std::size_t kEmptySignatureSize = 32767;
inline constexpr std::string_view kSubFilter = "adbe.pkcs7.detached";

using SigningCallback = std::function<Result<std::string>(const std::string& digestHex)>;

struct SignOptions {
  // The signing time; the zone of the time shown is the process's local one.
  const Clock* clock = nullptr;
};

// The signature handler's operations on a written signature: the same rule and check as the
// current writer's handler (filter "Adobe.PPKMS" or "Adobe.PPKLite" with sub-filter
// "adbe.pkcs7.detached"; the CMS verified over the signed bytes with the certificate it carries,
// no chain check). No operation of the program validates through them.
class TessellariumSignatureHandler {
 public:
  static bool IsApplicable(QPDFObjectHandle signature) {
    return pdf::writer::TessellariumSignatureHandler::IsApplicable(std::move(signature));
  }
  static Result<pdf::writer::SignatureValidation> Validate(QPDFObjectHandle signature, std::string_view signedContent) {
    return pdf::writer::TessellariumSignatureHandler::Validate(std::move(signature), signedContent);
  }
};

Result<std::string> AddPDFSignature(const Context& ctx, std::string_view document, const SigningCallback& sign,
                                    const std::string& name, const model::Jurisdiction& jurisdiction,
                                    const model::LegalWeight& legalWeight, const std::string& identityProof,
                                    const model::SignaturePosition& position, const SignOptions& options = {});

}  // namespace tess::pdflegacy::writer
