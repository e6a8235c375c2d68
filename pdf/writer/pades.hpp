#pragma once
// PAdES signatures signed remotely. The preparation adds a signature field (the signer's card as
// its appearance) to a prepared document as an incremental update, reserves room for the
// signature in /Contents and digests the bytes that /ByteRange covers (SHA-512 and SHA-256);
// the platform signs a digest; the finalisation writes the returned CMS into the reserved room
// in place, so every byte outside it stays as digested. Validation material that comes back
// with the signature is added as a document security store in a further incremental update.
//
//   auto prep = AddPdfSignaturePrepare(ctx, doc, position, options);
//   ... the platform signs prep->hashes ...
//   auto signed = AddPdfSignatureFinalize(ctx, std::move(prep->data), prep->position, state, cms);

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "pdf/model/model.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::pdf::writer {

// Room reserved for the signature in /Contents, in bytes (the hex string is twice as long plus 2).
inline constexpr std::size_t kEmptySignatureSize = 32767;

// Validation material of a signature: every text one DER item in standard base64.
struct SignatureState {
  std::vector<std::string> AllCRLsB64{};
  std::vector<std::string> AllOCSPsB64{};
  std::vector<std::string> SigningCertsB64{};
  std::vector<std::string> OtherCertsB64{};
  friend bool operator==(const SignatureState&, const SignatureState&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureState;
    return std::tuple{field("all_crls_b64", &T::AllCRLsB64), field("all_ocsps_b64", &T::AllOCSPsB64),
                      field("signing_certs_b64", &T::SigningCertsB64), field("other_certs_b64", &T::OtherCertsB64)};
  }
};

// What the signing callback returns: the detached CMS signature and, optionally, its material.
struct SignatureComponents {
  std::string Value;
  std::optional<SignatureState> State;
};

// Called with the SHA-512 and the SHA-256 digest (lowercase hex) of the covered bytes.
using SigningCallback =
    std::function<Result<SignatureComponents>(const std::string& sha512Hex, const std::string& sha256Hex)>;

// A document with a reserved, still empty signature.
struct ReservedSignature {
  std::string data;
  model::SignatureBytesPosition position;  // [Start, End): the "<...>" of /Contents
  model::Hashes hashes;                     // ("pades", "SHA-512"), ("pades", "SHA-256")
};

// The digest the signature covers: SHA-256 and SHA-512 fed the same bytes.
class TessellariumHasher {
 public:
  TessellariumHasher();
  TessellariumHasher(const TessellariumHasher&) = delete;
  TessellariumHasher& operator=(const TessellariumHasher&) = delete;
  TessellariumHasher(TessellariumHasher&&) noexcept;
  TessellariumHasher& operator=(TessellariumHasher&&) noexcept;
  ~TessellariumHasher();

  // Feeds both digests; returns the count of bytes taken.
  Result<std::size_t> Write(std::string_view bytes);
  // Lowercase hex, no prefix. Ends the digests.
  Result<std::string> Sha512Hex();
  Result<std::string> Sha256Hex();

 private:
  EVP_MD_CTX* sha512_ = nullptr;
  EVP_MD_CTX* sha256_ = nullptr;
};

// The two digests of `data` over the ranges of a byte range [a, b, c, d] (offsets, not lengths),
// the two hashes running side by side.
Result<model::Hashes> DigestByteRanges(std::string_view data, const std::array<std::int64_t, 4>& ranges);

// [BR0, BR0 + BR1, BR2, BR2 + BR3] of a /ByteRange array.
Result<std::array<std::int64_t, 4>> parseByteRange(QPDFObjectHandle byteRange);

Result<ReservedSignature> AddPdfSignaturePrepare(const Context& ctx, std::shared_ptr<const std::string> document,
                                                 const model::SignaturePosition& position,
                                                 const model::SignatureOptions& options);
Result<ReservedSignature> AddPdfSignaturePrepare(const Context& ctx, std::istream& document,
                                                 const model::SignaturePosition& position,
                                                 const model::SignatureOptions& options);

// One signature field to reserve in an opened document (the shared step of both generations'
// signature writers).
struct SignatureField {
  int page = 0;               // 1-based
  model::Rectangle rect{};    // lower-left x, y, upper-right x, y, in the unrotated page
  const QPDFObjectHandle* appearance = nullptr;  // the form XObject shown in the field
  std::string name;           // the field's /T
  std::string subFilter;      // e.g. "/ETSI.CAdES.detached", "/adbe.pkcs7.detached"
  // Sets further entries of the signature dictionary (/M, /Name, /Reason, /ContactInfo).
  std::function<void(QPDFObjectHandle& sig)> decorate;
};

// The image stretched over a w by h field box, as a form XObject of `q`.
Result<QPDFObjectHandle> SignatureAppearance(QPDF& q, const Image& image, double w, double h);

// Adds the signature dictionary (filter "/Adobe.PPKLite", room of kEmptySignatureSize bytes in
// /Contents) and its field to the page and the form, writes the update `upd` (opened on `q`) and
// digests the bytes the byte range covers.
Result<ReservedSignature> ReserveSignatureField(QPDF& q, IncrementalUpdate& upd, const SignatureField& field);

// Writes `signature` into the reserved room of `reserved` (in place) and, with a state, adds the
// document security store.
Result<std::string> AddPdfSignatureFinalize(const Context& ctx, std::string reserved,
                                            const model::SignatureBytesPosition& position,
                                            const std::optional<SignatureState>& state, std::string_view signature);

// Prepare, sign through the callback, finalise.
Result<std::string> AddPDFSignature(const Context& ctx, std::shared_ptr<const std::string> document,
                                    const SigningCallback& sign, const model::SignatureOptions& options,
                                    const model::SignaturePosition& position);
Result<std::string> AddPDFSignature(const Context& ctx, std::istream& document, const SigningCallback& sign,
                                    const model::SignatureOptions& options, const model::SignaturePosition& position);

// Adds (or extends) the document security store in an incremental update; items whose bytes the
// store already holds are not added again.
Result<std::string> AddDss(const Context& ctx, std::shared_ptr<const std::string> document,
                           const std::vector<std::string>& crlsB64, const std::vector<std::string>& ocspsB64,
                           const std::vector<std::string>& signingCertsB64,
                           const std::vector<std::string>& otherCertsB64);

// What a signature check found.
struct SignatureValidation {
  bool Signed = false;    // /Contents holds a CMS signature
  bool Verified = false;  // it verifies over the signed content
  friend bool operator==(const SignatureValidation&, const SignatureValidation&) = default;
};

// The handler's operations on a written signature, as a PDF library calls them on any signature
// of a document. The program's own signing never goes through them.
class TessellariumSignatureHandler {
 public:
  // True only for a signature dictionary whose /Filter is /Adobe.PPKMS or /Adobe.PPKLite and
  // whose /SubFilter is /adbe.pkcs7.detached; false for a missing dictionary, filter or
  // sub-filter (so for this writer's own /ETSI.CAdES.detached signatures too).
  static bool IsApplicable(QPDFObjectHandle signature);
  // Parses /Contents as a CMS (PKCS #7) signature and verifies it over `signedContent` (the
  // bytes the byte range covers) with the signer certificate it carries, without checking a
  // certificate chain. A failure gives the error and no result.
  static Result<SignatureValidation> Validate(QPDFObjectHandle signature, std::string_view signedContent);
};

// The bytes that the /ByteRange of `signature` covers in `document`, in file order.
Result<std::string> SignedContent(QPDFObjectHandle signature, std::string_view document);

// The image turned by a multiple of 90 degrees: clockwise for positive angles, counter-clockwise
// for negative ones (the card of a page shown turned by /Rotate 90 is drawn at -90 so that it
// reads upright). Other angles are taken to the nearest multiple of 90.
Image RotateImage(const Image& img, double degrees);

}  // namespace tess::pdf::writer
