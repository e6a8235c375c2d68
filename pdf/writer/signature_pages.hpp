#pragma once
// Appended signature pages: A4 pages in the brand's colours with title, subtitle, logos, a
// line about the product and either the digital-twin card (first page) or a hint on how to
// verify signatures. Each page offers 10 signature slots in 2 columns; the slots are not drawn,
// the stored options record where they are.

#include <optional>
#include <string>
#include <utility>

#include <qpdf/QPDFObjectHandle.hh>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/model/model.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/hash.hpp"
#include "pdf/writer/page.hpp"
#include "pdf/writer/signature_card.hpp"

namespace tess::pdf::writer {

inline constexpr double kA4Width = 595.2756;
inline constexpr double kA4Height = 841.8898;
inline constexpr int kSlotsPerSignaturePage = 10;
inline constexpr int kSignaturePageColumns = 2;

struct PreparedDocument {
  std::string data;
  crypt::ClaimEncryptionKeys keys;
  // The whole-document hashes of data, when they are taken as it is written (perhaps still).
  std::shared_ptr<reader::PendingHashes> hashes{};
};

// Appends the signature pages to `doc` as an incremental update and writes the metadata with
// the page range, columns and capacity recorded in a copy of `options`.
Result<PreparedDocument> addSignaturePages(reader::Document& doc, const model::DocumentOptions& options,
                                           const CallResources& res, const Clock& clock = RealClock(),
                                           const Random& random = SecureRandom());

// One signature page (W by H points) with the digital-twin card of `link` or the hint box.
// Returns the drawing and the number of slots it offers (always 10).
Result<std::pair<PageBuilder, int>> generateSignaturePage(bool withQR, std::string_view link, double width,
                                                          double height, const CallResources& res);

// The link annotation rectangle of an image drawn at (x, top) with the given size.
LinkRect createImageLinkAnnotation(double x, double top, double w, double h, std::string uri, double pageHeight);

// Name and Reason of a PDF signature for the signer.
std::string signatureName(const model::SignatureOptions& opts);
std::string signatureReason(const model::SignatureOptions& opts, const CallResources& res);
// The ContactInfo text ({"identity_proof":"..."}), none without an identity proof.
std::optional<std::string> signatureContactInfo(const model::SignatureOptions& opts);
// Sets Name and Reason (UTF-16BE text strings with byte-order mark) on a signature dictionary.
void setSignatureNameAndReason(QPDFObjectHandle sig, const model::SignatureOptions& opts, const CallResources& res);
// Sets ContactInfo (a plain string) when the options carry an identity proof.
void setSignatureIdentityProof(QPDFObjectHandle sig, const model::SignatureOptions& opts);

// UTF-8 as a UTF-16BE byte string with byte-order mark.
std::string utf16beWithBom(std::string_view utf8);

}  // namespace tess::pdf::writer
