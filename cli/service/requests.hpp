#pragma once
// Records and helpers of the signature-request operations: creation (request_create.cpp), the
// one-shot request (request_oneshot.cpp), status (request_status.cpp), editing and added files
// (request_edit.cpp), cancelling, reminding and listing (request_manage.cpp), the request keys
// carried in link fragments (request_keys.cpp) and the file status (file_status.cpp).
//
// Request keys and document keys are secrets: they appear in link fragments only, never in a
// log line or an error text.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "cli/api/signature_request_records.hpp"
#include "net/url.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::service {

struct FileReference;
struct SignaturePosition;
struct EncryptionKeys;

// The error code of a key that is missing or not 32 bytes long.
inline constexpr std::string_view CodeInvalidEncryptionKey = "invalid_encryption_key";

// ---- creation ----

struct Attachment {
  std::string FileName{};
  std::shared_ptr<std::istream> Body{};
};

struct RequestResponse {
  std::string RequestURL{};
  std::string Password{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("request_url", &RequestResponse::RequestURL, OmitEmpty),
                      field("password", &RequestResponse::Password, OmitEmpty)};
  }
};

struct OneShotRequestResponse {
  std::string RequestURL{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("request_url", &OneShotRequestResponse::RequestURL, OmitEmpty)};
  }
};

// ---- reports ----

struct SignaturePositionRepresentation {
  std::string Position{};
  std::string LegalWeight{};
  std::string Jurisdiction{};
  std::string Status{};
  std::optional<std::int64_t> SignOrder{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignaturePositionRepresentation;
    return std::tuple{field("position", &T::Position), field("legal_weight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction), field("status", &T::Status),
                      field("sign_order", &T::SignOrder, OmitEmpty)};
  }
};

struct CommentRepresentation {
  std::string ID{}, AuthorUID{}, AuthorEmail{}, AuthorName{}, Content{};
  Time CreatedAt{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CommentRepresentation;
    return std::tuple{field("id", &T::ID),           field("author_uid", &T::AuthorUID),
                      field("author_email", &T::AuthorEmail), field("author_name", &T::AuthorName),
                      field("content", &T::Content), field("created_at", &T::CreatedAt)};
  }
};

struct SignerRepresentation {
  std::string Email{};
  static constexpr auto jsonFields() { return std::tuple{json::field("email", &SignerRepresentation::Email)}; }
};

struct EnvelopeItemRepresentation {
  std::string LegalWeight{}, Jurisdiction{}, Status{};
  std::optional<Time> SignedAt{}, DeclinedAt{}, ApprovedAt{};
  std::string FileURL{}, FileID{};
  std::vector<CommentRepresentation> Comments{};
  std::vector<SignaturePositionRepresentation> SignaturePositions{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = EnvelopeItemRepresentation;
    return std::tuple{field("legal_weight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction),
                      field("status", &T::Status),
                      field("signed_at", &T::SignedAt, OmitEmpty),
                      field("declined_at", &T::DeclinedAt, OmitEmpty),
                      field("approved_at", &T::ApprovedAt, OmitEmpty),
                      field("file_url", &T::FileURL, OmitEmpty),
                      field("file_id", &T::FileID, OmitEmpty),
                      field("comments", &T::Comments),
                      field("signature_positions", &T::SignaturePositions, OmitEmpty)};
  }
};

struct SignatureRequestRepresentation {
  std::string URL{}, ID{};
  Time CreatedAt{};
  bool Cancelled = false;
  std::vector<EnvelopeItemRepresentation> EnvelopeItems{};
  SignerRepresentation Signer{};
  std::optional<Time> UsedIdentificationAt{};
  std::string IdentificationMethod{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRequestRepresentation;
    return std::tuple{field("url", &T::URL, OmitEmpty),
                      field("id", &T::ID, OmitEmpty),
                      field("created_at", &T::CreatedAt),
                      field("cancelled", &T::Cancelled),
                      field("envelope_items", &T::EnvelopeItems),
                      field("signer", &T::Signer),
                      field("used_identification_at", &T::UsedIdentificationAt, OmitEmpty),
                      field("identification_method", &T::IdentificationMethod, OmitEmpty)};
  }
};

struct FileStatusResponse {
  std::string FileID{}, FileURL{};
  std::vector<SignatureRequestRepresentation> SignatureRequests{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileStatusResponse;
    return std::tuple{field("file_id", &T::FileID), field("file_url", &T::FileURL),
                      field("signature_requests", &T::SignatureRequests)};
  }
};

// The per-request mapping of the file status: one envelope item (this document) per request, with
// the comments its signer wrote on it.
std::vector<SignatureRequestRepresentation> mapForFileStatus(const std::vector<api::SignatureRequestResponse>& requests,
                                                             const std::vector<std::pair<std::string, CommentRepresentation>>& comments,
                                                             const std::string& fileID);

// ---- request keys in link fragments ----

// The bytes a fragment carries for request keys: "" the key (hex-decoded), "xor-b58" the wrapped
// key (hex-decoded), "xor-argon" the "salt:encryptedKey" text itself.
Result<std::string> getRequestKeyBytesForPasswordAlgorithm(std::string_view key, std::string_view password,
                                                           std::string_view encryptedKey,
                                                           std::string_view algorithm);
// Sets the link's fragment to the key bytes in padded URL-safe base64, then "&" and the algorithm
// when there is one. On failure the link is unchanged.
Result<void> writeEncryptionKeyToUriFragment(const EncryptionKeys& keys, net::URL& url);

struct DigitalArchiveUriParts {
  std::string DocumentRef;
  std::string KeyText;
  std::string Algorithm;
};
// The first path element, the key text and the algorithm of an archive link's fragment ("key",
// "key&alg" or "key#xor-b58").
Result<DigitalArchiveUriParts> getDigitalArchiveUriParts(std::string_view link);
// The key of an archive link as request keys (hex key, the same hex as encrypted key, the
// fragment's algorithm). Key texts are read as hex, else padded URL-safe base64, else padded
// standard base64; the versioned "key=...&v=1" fragment form is read too.
Result<EncryptionKeys> makeEncryptionKeysFromURL(std::string_view link);

// The signer link: the app domain's /sign with the request's query (keys in order) and the request
// keys in the fragment.
Result<std::string> buildAppDomainSignURL(std::string_view forceIdentification, const api::SignatureRequest& created,
                                          const EncryptionKeys& keys);

// The link without its fragment.
Result<std::string> urlRemoveFragment(std::string_view text);

// Refuses a key whose hex text is not 32 bytes (the Error "invalid_encryption_key"); `what` names
// the key in the message ("request", "document").
Result<void> requireKey32(const Context& ctx, std::string_view keyHex, std::string_view what);

}  // namespace tess::cli::service
