#pragma once
// The plain records that the PDF processing, the document platform client, the platform API
// client and the document service share: document hashes, the metadata and options kept inside
// a prepared PDF, signature positions, placeholders and signature options, and the request and
// reply records of the document module's platform calls.
//
// Records that travel as JSON declare their keys with jsonFields(); write them with
// tess::json::ToJson / Write and read them with tess::json::Unmarshal (lenient, case-insensitive).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "pdf/crypt/password_algorithm.hpp"

namespace tess::pdf::model {

// ---- text kinds ----

// Where a hash was taken: "whole_document" or "pades" (the byte ranges a PAdES signature covers).
using HashSource = std::string;
inline constexpr const char* HashSourceWholeDocument = "whole_document";
inline constexpr const char* HashSourcePades = "pades";

// "Keccak256", "SHA-512" or "SHA-256".
using HashAlgorithm = std::string;
inline constexpr const char* HashAlgorithmKeccak256 = "Keccak256";
inline constexpr const char* HashAlgorithmSHA512 = "SHA-512";
inline constexpr const char* HashAlgorithmSHA256 = "SHA-256";

// The legal weight of a signature.
using LegalWeight = std::string;
inline constexpr const char* LegalWeightStandard = "standard";
inline constexpr const char* LegalWeightSES = "ses";
inline constexpr const char* LegalWeightAES = "aes";
inline constexpr const char* LegalWeightQES = "qes";
inline constexpr const char* LegalWeightPES = "pes";
inline constexpr const char* LegalWeightSeal = "seal";

// The legal framework of a signature, as the platform names it.
using Jurisdiction = std::string;

// "relative": fractions of the page's width and height; anything else (also ""): points.
using Positioning = std::string;
inline constexpr const char* PositioningRelative = "relative";

// Where signatures go in a prepared document.
using SignaturePlacement = std::string;
inline constexpr const char* SignaturePlacementManual = "manual";
inline constexpr const char* SignaturePlacementPlaceholder = "placeholder";
inline constexpr const char* SignaturePlacementAdditionalPage = "additional_page";

// The kind of a signature placeholder found in a document.
using PlaceholderType = std::string;
inline constexpr const char* PlaceholderTypeSignatureField = "signature_field";
inline constexpr const char* PlaceholderTypeTextField = "text_field";

// The id of a brand theme.
using Branding = std::string;

// The platform's status and priority of a registered file, passed through as received.
using FileStatus = std::string;
using FilePriority = std::string;

// Lower-left x, lower-left y, upper-right x, upper-right y.
using Rectangle = std::array<double, 4>;

// A page's box (media box) in PDF units: lower-left (X0, Y0), upper-right (X1, Y1).
struct PageBox {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  double Width() const { return X1 > X0 ? X1 - X0 : X0 - X1; }
  double Height() const { return Y1 > Y0 ? Y1 - Y0 : Y0 - Y1; }
};

// ---- hashes ----

// One hash of a document. Value is "0x" followed by lowercase hex digits.
struct Hash {
  HashSource Source{};
  HashAlgorithm Algorithm{};
  std::string Value{};
  friend bool operator==(const Hash&, const Hash&) = default;
};

struct Hashes : std::vector<Hash> {
  using std::vector<Hash>::vector;
  // The value of the first entry with exactly this algorithm and source, or "".
  std::string GetHash(std::string_view algorithm, std::string_view source) const;
};

// A hash as sent to the platform.
struct AdditionalFileHash {
  std::string Source{};
  std::string Algorithm{};
  std::string Value{};
  friend bool operator==(const AdditionalFileHash&, const AdditionalFileHash&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("source", &AdditionalFileHash::Source), field("algorithm", &AdditionalFileHash::Algorithm),
                      field("value", &AdditionalFileHash::Value)};
  }
};

// ---- options kept in a prepared PDF ----

// Where the QR code of the digital twin goes.
struct DigitalTwinQROptions {
  double LLx = 0;
  double LLy = 0;
  unsigned Page = 0;
  model::Positioning Positioning{};
  double Height = 0;
  friend bool operator==(const DigitalTwinQROptions&, const DigitalTwinQROptions&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = DigitalTwinQROptions;
    return std::tuple{field("llx", &T::LLx), field("lly", &T::LLy), field("page", &T::Page),
                      field("positioning", &T::Positioning, OmitEmpty), field("height", &T::Height)};
  }
};

struct DigitalArchiveOptions {
  std::string Uri{};  // the archive link
  bool AddQrCode = false;
  std::string QrCodeUri{};
  std::optional<DigitalTwinQROptions> QrCodePlacement{};
  std::string EncryptionKey{};
  std::string EncryptionKeyPassword{};
  crypt::PasswordEncryptionAlgorithm PasswordEncryptionAlgorithm{};
  std::string EncryptedEncryptionKey{};
  friend bool operator==(const DigitalArchiveOptions&, const DigitalArchiveOptions&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = DigitalArchiveOptions;
    return std::tuple{field("uri", &T::Uri),
                      field("addQrCode", &T::AddQrCode, OmitEmpty),
                      field("qrCodeUri", &T::QrCodeUri, OmitEmpty),
                      field("qrCodePlacement", &T::QrCodePlacement, OmitEmpty),
                      field("encryptionKey", &T::EncryptionKey, OmitEmpty),
                      field("encryptionKeyPassword", &T::EncryptionKeyPassword, OmitEmpty),
                      field("passwordEncryptionAlgorithm", &T::PasswordEncryptionAlgorithm, OmitEmpty),
                      field("encryptedEncryptionKey", &T::EncryptedEncryptionKey, OmitEmpty)};
  }
};

// Where a named placeholder lies.
struct PlaceholderInfo {
  int PageNumber = 0;
  std::vector<double> Rectangle{};  // llx, lly, urx, ury
  friend bool operator==(const PlaceholderInfo&, const PlaceholderInfo&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("pageNumber", &PlaceholderInfo::PageNumber),
                      field("rectangle", &PlaceholderInfo::Rectangle)};
  }
};

// The preparation options stored in a prepared PDF.
struct DocumentOptions {
  std::string Locale{};
  model::Branding Branding{};
  model::DigitalArchiveOptions DigitalArchiveOptions{};  // always written
  model::SignaturePlacement SignaturePlacement{};
  int SignatureCount = 0;
  int SignatureCountMax = 0;
  int SignaturePageStart = 0;
  int SignaturePageEnd = 0;
  int SignaturePageColumns = 0;
  std::map<std::string, PlaceholderInfo> PlaceholderPositions{};
  friend bool operator==(const DocumentOptions&, const DocumentOptions&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = DocumentOptions;
    return std::tuple{field("locale", &T::Locale, OmitEmpty),
                      field("branding", &T::Branding, OmitEmpty),
                      field("digitalArchive", &T::DigitalArchiveOptions),
                      field("signaturePlacement", &T::SignaturePlacement, OmitEmpty),
                      field("signatureCount", &T::SignatureCount, OmitEmpty),
                      field("signatureCountMax", &T::SignatureCountMax, OmitEmpty),
                      field("signaturePageStart", &T::SignaturePageStart, OmitEmpty),
                      field("signaturePageEnd", &T::SignaturePageEnd, OmitEmpty),
                      field("signaturePageColumns", &T::SignaturePageColumns, OmitEmpty),
                      field("placeholderPositions", &T::PlaceholderPositions, OmitEmpty)};
  }
};

// What a prepared PDF carries about itself. No JSON form of its own.
struct PdfMetadata {
  std::string Salt{};
  std::string ClaimEncryptionPublicKey{};
  std::string ClaimEncryptionPrivateKey{};
  std::string FileUID{};
  model::Hashes Hashes{};
  model::DocumentOptions DocumentOptions{};
  friend bool operator==(const PdfMetadata&, const PdfMetadata&) = default;
};

// ---- signatures ----

// An indirect object of a PDF (object number and generation), e.g. a widget annotation.
struct ObjectRef {
  int ObjectNumber = 0;
  int Generation = 0;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// A placeholder found in a document. No JSON form of its own.
struct SignaturePlaceholder {
  model::PlaceholderType PlaceholderType{};
  int PageNumber = 0;
  model::Rectangle Rectangle{};
  std::string PlaceholderText{};
  // The widget annotation of an empty signature field, by its object id in the document.
  std::optional<ObjectRef> Widget{};
  friend bool operator==(const SignaturePlaceholder&, const SignaturePlaceholder&) = default;
};

// A signature's place on a page.
struct SignaturePosition {
  int PageNo = 0;
  double Llx = 0;
  double Lly = 0;
  double Height = 0;
  std::int64_t Rotate = 0;  // degrees
  model::Positioning Positioning{};  // always written
  std::string Placeholder{};
  friend bool operator==(const SignaturePosition&, const SignaturePosition&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignaturePosition;
    return std::tuple{field("pageNo", &T::PageNo),           field("llx", &T::Llx),
                      field("lly", &T::Lly),                 field("height", &T::Height),
                      field("rotate", &T::Rotate),           field("positioning", &T::Positioning),
                      field("placeholder", &T::Placeholder, OmitEmpty)};
  }

  // The signature's rectangle on a page with this media box, for a page rotation in degrees
  // and a width-to-height ratio. Upright pages (rotation a multiple of 180) get a rectangle
  // height × ratio wide and height tall; pages on their side one height wide and height ×
  // ratio tall. "relative" positions are fractions of the page as it is shown. The position's
  // own Rotate and Placeholder are not read.
  Rectangle GetRectangle(double rotation, double aspectRatio, const PageBox& mediaBox) const;
};

// Moves a rectangle given for a page shown rotated by `rotation` degrees into the unrotated
// page's coordinates (rotations ±90, ±180, ±270; any other gives the rectangle unchanged).
Rectangle TranslateToBottomLeft(const Rectangle& rect, std::int64_t rotation, const PageBox& mediaBox);

// The byte range of a signature's contents in a PDF.
struct SignatureBytesPosition {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  friend bool operator==(const SignatureBytesPosition&, const SignatureBytesPosition&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("start", &SignatureBytesPosition::Start), field("end", &SignatureBytesPosition::End)};
  }
};

// The addresses to which an identification step sends the signer back.
struct FidentityRedirectURLs {
  std::string SuccessRedirect{};
  std::string FailureRedirect{};
  friend bool operator==(const FidentityRedirectURLs&, const FidentityRedirectURLs&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("success_redirect", &FidentityRedirectURLs::SuccessRedirect, OmitEmpty),
                      field("failure_redirect", &FidentityRedirectURLs::FailureRedirect, OmitEmpty)};
  }
};

// The signer and appearance options of a signature.
struct SignatureOptions {
  std::string Name{};
  std::string Username{};
  std::string Email{};
  std::string MobileNumber{};
  std::string SignatureImage{};
  model::LegalWeight LegalWeight{};
  model::Jurisdiction Jurisdiction{};
  std::string IdentityProof{};
  std::string OPTReference{};
  std::string FreeTextLineOne{};
  std::string FreeTextLineTwo{};
  bool AddDate = false;
  bool HideBottomLineOne = false;
  Time SignedAt{};
  model::Branding Branding{};
  std::map<std::string, std::string> BrandConfig{};
  std::string Reason{};
  model::FidentityRedirectURLs FidentityRedirectURLs{};
  friend bool operator==(const SignatureOptions&, const SignatureOptions&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureOptions;
    return std::tuple{field("name", &T::Name, OmitEmpty),
                      field("username", &T::Username, OmitEmpty),
                      field("email", &T::Email, OmitEmpty),
                      field("mobileNumber", &T::MobileNumber, OmitEmpty),
                      field("signatureImage", &T::SignatureImage, OmitEmpty),
                      field("legalWeight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction),
                      field("identityProof", &T::IdentityProof, OmitEmpty),
                      field("otpReference", &T::OPTReference, OmitEmpty),
                      field("freeTextLineOne", &T::FreeTextLineOne, OmitEmpty),
                      field("freeTextLineTwo", &T::FreeTextLineTwo, OmitEmpty),
                      field("addDate", &T::AddDate),
                      field("hideBottomLineOne", &T::HideBottomLineOne, OmitEmpty),
                      field("signedAt", &T::SignedAt),
                      field("branding", &T::Branding, OmitEmpty),
                      field("brandConfig", &T::BrandConfig, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty),
                      field("fidentity_redirect_urls", &T::FidentityRedirectURLs, OmitZero)};
  }
};

// ---- platform records of the document module ----

// The platform's record of a file.
struct File {
  std::optional<std::int64_t> CollectionId{};
  std::optional<std::string> CollectionName{};
  std::string Hash{};
  std::vector<AdditionalFileHash> Hashes{};
  std::optional<FileStatus> Status{};
  std::string PublicClaimEncKey{};
  std::string Name{};
  std::optional<FilePriority> Priority{};
  std::optional<std::string> TxHash{};  // written as null when absent
  std::optional<Time> CreatedAt{};
  std::optional<Time> RegisteredAt{};
  std::optional<std::string> TxHashRevoke{};
  std::optional<Time> RevokedAt{};
  std::optional<std::string> Contract{};
  std::optional<bool> DigitalTwin{};
  std::string DocumentID{};
  friend bool operator==(const File&, const File&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = File;
    return std::tuple{field("collection_id", &T::CollectionId, OmitEmpty),
                      field("collection_name", &T::CollectionName, OmitEmpty),
                      field("hash", &T::Hash),
                      field("hashes", &T::Hashes, OmitEmpty),
                      field("status", &T::Status, OmitEmpty),
                      field("claim_key", &T::PublicClaimEncKey, OmitEmpty),
                      field("name", &T::Name),
                      field("priority", &T::Priority, OmitEmpty),
                      field("txHash", &T::TxHash),
                      field("created_at", &T::CreatedAt, OmitEmpty),
                      field("registered_at", &T::RegisteredAt, OmitEmpty),
                      field("txHashRevoke", &T::TxHashRevoke, OmitEmpty),
                      field("revoked_at", &T::RevokedAt, OmitEmpty),
                      field("contract", &T::Contract, OmitEmpty),
                      field("digital_twin", &T::DigitalTwin, OmitEmpty),
                      field("document_id", &T::DocumentID, OmitEmpty)};
  }
};

struct RegisterResponse {
  std::string RequestID{};
  friend bool operator==(const RegisterResponse&, const RegisterResponse&) = default;
  static constexpr auto jsonFields() { return std::tuple{tess::json::field("request_id", &RegisterResponse::RequestID)}; }
};

struct SolicitationResponseSignature {
  std::string FileHash{};
  std::string SignatureValue{};
  friend bool operator==(const SolicitationResponseSignature&, const SolicitationResponseSignature&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("file_hash", &SolicitationResponseSignature::FileHash),
                      field("signature_value", &SolicitationResponseSignature::SignatureValue)};
  }
};

// The state of a registration request.
struct SolicitationResponse {
  std::string Status{};
  std::vector<SolicitationResponseSignature> Signatures{};
  friend bool operator==(const SolicitationResponse&, const SolicitationResponse&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("status", &SolicitationResponse::Status),
                      field("signatures", &SolicitationResponse::Signatures)};
  }
};

// One document in a signing request of the document module.
struct FileSignRequest {
  std::string ID{};
  std::optional<std::int64_t> CollectionID{};
  std::string Hash{};
  std::vector<AdditionalFileHash> Hashes{};
  std::string Name{};
  std::string URL{};
  std::string DocumentID{};
  Time SignedAt{};
  friend bool operator==(const FileSignRequest&, const FileSignRequest&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileSignRequest;
    return std::tuple{field("id", &T::ID),           field("collection_id", &T::CollectionID, OmitEmpty),
                      field("hash", &T::Hash),       field("hashes", &T::Hashes, OmitEmpty),
                      field("name", &T::Name),       field("url", &T::URL, OmitEmpty),
                      field("document_id", &T::DocumentID), field("signed_at", &T::SignedAt)};
  }
};

// The platform's answer to a signing request, also the element of its polling.
struct FileSignResponse {
  std::string RequestID{};
  std::string Status{};
  std::vector<SolicitationResponseSignature> Signatures{};
  std::string ConsentURL{};
  std::string SignURL{};
  std::vector<std::string> CRLs{};
  std::vector<std::string> OCSPs{};
  friend bool operator==(const FileSignResponse&, const FileSignResponse&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileSignResponse;
    return std::tuple{field("request_id", &T::RequestID),
                      field("status", &T::Status),
                      field("signatures", &T::Signatures),
                      field("consent_url", &T::ConsentURL, OmitEmpty),
                      field("sign_url", &T::SignURL, OmitEmpty),
                      field("crls", &T::CRLs),
                      field("ocsps", &T::OCSPs)};
  }
};

// Receives every polled FileSignResponse.
using FileStatusHandler = std::function<void(const FileSignResponse&)>;

// An existing signature of a file.
struct SignatureRepresentation {
  std::string ID{};
  Time SignedAt{};
  std::string SignerUID{};
  std::string FileHash{};
  std::string FileID{};
  std::string SignatureValue{};
  std::vector<std::string> CRLs{};
  std::vector<std::string> OCSPs{};
  friend bool operator==(const SignatureRepresentation&, const SignatureRepresentation&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRepresentation;
    return std::tuple{field("id", &T::ID),
                      field("signed_at", &T::SignedAt),
                      field("signer_uid", &T::SignerUID),
                      field("file_hash", &T::FileHash),
                      field("file_id", &T::FileID),
                      field("signature_value", &T::SignatureValue),
                      field("crls", &T::CRLs),
                      field("ocsps", &T::OCSPs)};
  }
};

struct GetSignaturesResponse {
  std::vector<SignatureRepresentation> Signatures{};
  friend bool operator==(const GetSignaturesResponse&, const GetSignaturesResponse&) = default;
  static constexpr auto jsonFields() {
    return std::tuple{tess::json::field("signatures", &GetSignaturesResponse::Signatures)};
  }
};

// The answer to taking a document lock.
struct AcquireLockResponse {
  std::string AccessToken{};
  std::int64_t ExpiresAt = 0;
  std::int64_t IssuedAt = 0;
  friend bool operator==(const AcquireLockResponse&, const AcquireLockResponse&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("access_token", &AcquireLockResponse::AccessToken),
                      field("expires_at", &AcquireLockResponse::ExpiresAt),
                      field("issued_at", &AcquireLockResponse::IssuedAt)};
  }
};

// A short-link entry to create.
struct ShortenerRequest {
  std::string Identifier{};
  std::string FileURL{};
  friend bool operator==(const ShortenerRequest&, const ShortenerRequest&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("identifier", &ShortenerRequest::Identifier),
                      field("fileURL", &ShortenerRequest::FileURL)};
  }
};

// The document module's view of a user.
struct User {
  std::string UID{};
  friend bool operator==(const User&, const User&) = default;
  static constexpr auto jsonFields() { return std::tuple{tess::json::field("uid", &User::UID, tess::json::OmitEmpty)}; }
};

// One document of a signature request as the document module reads it.
struct EnvelopeItem {
  std::string DigitalArchiveLink{};
  std::string Filename{};
  std::string FileID{};
  friend bool operator==(const EnvelopeItem&, const EnvelopeItem&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("link", &EnvelopeItem::DigitalArchiveLink, OmitEmpty),
                      field("filename", &EnvelopeItem::Filename), field("file_id", &EnvelopeItem::FileID, OmitEmpty)};
  }
};

// A signature request as the document module reads it.
struct SignatureRequestResponse {
  std::string ID{};
  std::vector<EnvelopeItem> EnvelopeItems{};
  User Requester{};
  User Signer{};
  friend bool operator==(const SignatureRequestResponse&, const SignatureRequestResponse&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRequestResponse;
    return std::tuple{field("id", &T::ID), field("envelope_items", &T::EnvelopeItems, OmitEmpty),
                      field("requester", &T::Requester), field("signer", &T::Signer)};
  }
};

// The error body of the platform.
struct ErrorRepresentation {
  std::string Message{};
  friend bool operator==(const ErrorRepresentation&, const ErrorRepresentation&) = default;
  static constexpr auto jsonFields() { return std::tuple{tess::json::field("message", &ErrorRepresentation::Message)}; }
};

// Where documents are stored and fetched (filled from the user's features). No JSON form.
struct DocumentStore {
  std::string DownloadBaseUrl{};
  std::string StoreBaseUrl{};  // empty: the platform's own storage
  friend bool operator==(const DocumentStore&, const DocumentStore&) = default;
};

}  // namespace tess::pdf::model
