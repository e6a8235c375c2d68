/*
 * Plain data records that are turned into JSON request bodies and filled from JSON replies. Each
 * record's jsonFields() pairs JSON keys with member pointers, and the generic JSON code works from
 * that list, so a new member also needs an entry there. OmitEmpty marks the keys that are left out
 * when the value is empty; the others are written regardless. The records nest: a batch holds
 * signers, a signer holds envelope items, and an item holds signature positions.
 */
#pragma once
// Records of the signature-request calls: signer identity data, envelope items, attachments,
// request keys, the creation batch, edits, reminders, cancellations, the reported request,
// comments and evidence download.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "cli/api/user_records.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::api {

using json::Json;

// The signer's person data.
struct IdentityData {
  // All are plain text, the birthday included, so no format is enforced at this level.
  std::string Name, FirstName, MiddleNames, LastName, Email, MobilePhone, Citizenship, Birthday, Gender, Domicile;
  // SignatureRequest splices this list into its own, so a key added here also appears in every
  // signer object and must not clash with a key there. Email is the one entry without OmitEmpty
  // and is written even when blank.
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = IdentityData;
    return std::tuple{field("name", &T::Name, OmitEmpty),
                      field("first_name", &T::FirstName, OmitEmpty),
                      field("middle_names", &T::MiddleNames, OmitEmpty),
                      field("last_name", &T::LastName, OmitEmpty),
                      field("email", &T::Email),
                      field("mobile_phone", &T::MobilePhone, OmitEmpty),
                      field("citizenship", &T::Citizenship, OmitEmpty),
                      field("birthday", &T::Birthday, OmitEmpty),
                      field("gender", &T::Gender, OmitEmpty),
                      field("domicile", &T::Domicile, OmitEmpty)};
  }
};

// One position within an EnvelopeItem, with its own legal weight, jurisdiction and status, so
// positions on the same document can differ in all three.
struct SignaturePositionRepresentation {
  std::string Position;
  // The type is written with its namespace because the member bears the same name and hides it
  // inside the struct.
  pdf::model::LegalWeight LegalWeight;
  pdf::model::Jurisdiction Jurisdiction;
  std::string Status;
  // Optional, so that an unset order can be told from order 0; unset, the key is left out.
  std::optional<std::int64_t> SignOrder;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignaturePositionRepresentation;
    return std::tuple{field("position", &T::Position), field("legal_weight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction), field("status", &T::Status),
                      field("sign_order", &T::SignOrder, OmitEmpty)};
  }
};

// One document of a signature request as the platform reports it.
struct EnvelopeItem {
  // The link goes under the short key "link", not under a key derived from the member name.
  std::string DigitalArchiveLink, Filename;
  pdf::model::LegalWeight LegalWeight;
  pdf::model::Jurisdiction Jurisdiction;
  // Unset means no collection, which a plain integer could not tell apart from collection 0.
  std::optional<std::int64_t> CollectionId;
  // SignaturePosition is a single text, while SignaturePositions below is a list of records. Their
  // keys differ only by the final s, so take care not to swap them.
  std::string DocumentID, SignaturePosition;
  std::vector<SignaturePositionRepresentation> SignaturePositions;
  std::string FileID, Status;
  // These are plain Time values with OmitEmpty, so an event that has not happened is an empty time
  // and not a missing optional.
  Time SignedAt, DeclinedAt, ApprovedAt;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = EnvelopeItem;
    return std::tuple{field("link", &T::DigitalArchiveLink, OmitEmpty),
                      field("filename", &T::Filename),
                      field("legal_weight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction),
                      field("collection_id", &T::CollectionId, OmitEmpty),
                      field("document_id", &T::DocumentID, OmitEmpty),
                      field("signature_position", &T::SignaturePosition, OmitEmpty),
                      field("signature_positions", &T::SignaturePositions, OmitEmpty),
                      field("file_id", &T::FileID, OmitEmpty),
                      field("status", &T::Status),
                      field("signed_at", &T::SignedAt, OmitEmpty),
                      field("declined_at", &T::DeclinedAt, OmitEmpty),
                      field("approved_at", &T::ApprovedAt, OmitEmpty)};
  }
};

struct Attachment {
  std::string Filename, URL;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    // The key "URL" is in capitals, unlike the lower-case keys of the other records, and has to
    // keep that spelling to match the JSON.
    return std::tuple{field("filename", &Attachment::Filename), field("URL", &Attachment::URL)};
  }
};

// The keys of a password-protected request.
struct EncryptionParams {
  // Both keys are written whenever the object is, even if blank. Whether a request has encryption
  // at all is expressed one level up, by the optional in SignatureRequests.
  std::string Key, PasswordAlgorithm;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("encryption_key", &EncryptionParams::Key),
                      field("password_algorithm", &EncryptionParams::PasswordAlgorithm)};
  }
};

// One signer's request; its JSON object holds the person data at its own top level.
struct SignatureRequest : IdentityData {
  // CreateSignatureRequest blanks SignerToken in its result when an email was asked for, so an
  // empty token is a normal value.
  std::string ID, SignerToken, SignerReservedID;
  std::vector<EnvelopeItem> EnvelopeItems;
  // Set per signer in a reply. CreateSignatureRequest treats a non-empty message here as a failure
  // even though the HTTP call itself succeeded.
  pdf::model::ErrorRepresentation Error;
  std::string WebhookUrl, Language, SignaturePosition;
  // A plain integer whose key is always written, so 0 goes out as 0; the optional in
  // SignaturePositionRepresentation is left out instead.
  std::int64_t SignOrder = 0;
  std::string Message, TransactionID;
  std::vector<Attachment> Attachments;
  // SelectiveSigning is the only one of these four without OmitEmpty, so its false is sent
  // explicitly while a false in the others drops the key.
  bool AutoSign = false, SelectiveSigning = false, EnforceAccountSigning = false, SendEmail = false;
  std::string ParticipationRole, AppDomain, SignatureCardTemplate, Reason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRequest;
    // Joining the two tuples is what keeps the person data flat instead of nested under a key of
    // its own. The base list has to be named explicitly, because this jsonFields() hides the
    // inherited one.
    return std::tuple_cat(
        IdentityData::jsonFields(),
        std::tuple{field("id", &T::ID, OmitEmpty),
                   field("signer_token", &T::SignerToken, OmitEmpty),
                   field("signer_reserved_id", &T::SignerReservedID, OmitEmpty),
                   field("envelope_items", &T::EnvelopeItems, OmitEmpty),
                   field("error", &T::Error),
                   field("webhook_url", &T::WebhookUrl, OmitEmpty),
                   field("language", &T::Language, OmitEmpty),
                   field("signature_position", &T::SignaturePosition, OmitEmpty),
                   field("sign_order", &T::SignOrder),
                   field("message", &T::Message, OmitEmpty),
                   field("transaction_id", &T::TransactionID, OmitEmpty),
                   field("attachments", &T::Attachments, OmitEmpty),
                   field("auto_sign", &T::AutoSign, OmitEmpty),
                   field("selective_signing", &T::SelectiveSigning),
                   field("enforce_account_signing", &T::EnforceAccountSigning, OmitEmpty),
                   field("send_email", &T::SendEmail, OmitEmpty),
                   field("participation_role", &T::ParticipationRole, OmitEmpty),
                   field("app_domain", &T::AppDomain, OmitEmpty),
                   field("signature_card_template", &T::SignatureCardTemplate, OmitEmpty),
                   field("reason", &T::Reason, OmitEmpty)});
  }
};

// The batch that creates requests.
struct SignatureRequests {
  // Applies to the batch and is always written. It is separate from the flag of the same name in
  // each signer, and setting one does not set the other.
  bool SendEmail = false;
  std::string DigitalArchiveLink;
  // The reply to a creation is decoded into this same record, so the created requests are read
  // back from here.
  std::vector<SignatureRequest> Signers;
  // Legal weight and jurisdiction are plain strings here, unlike the pdf::model types of the other
  // records. CreateSignatureRequest leaves these four and the link blank, and as their keys have
  // no OmitEmpty they are sent as empty strings.
  std::string Filename, LegalWeight, Jurisdiction, DocumentID;
  std::string SignatureCardTemplate, Reason;
  // The api:: prefix is needed because the member has the name of its type. Without a value the
  // key is left out, which is how a request without a password is sent.
  std::optional<api::EncryptionParams> EncryptionParams;
  std::string SigningProcessID, SigningProcessName;
  // False drops the key, so only an individual process is stated in the JSON.
  bool SigningProcessIsIndividual = false;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRequests;
    return std::tuple{field("send_email", &T::SendEmail),
                      field("link", &T::DigitalArchiveLink),
                      field("signers", &T::Signers),
                      field("filename", &T::Filename),
                      field("legal_weight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction),
                      field("document_id", &T::DocumentID),
                      field("signature_card_template", &T::SignatureCardTemplate, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty),
                      field("encryption_params", &T::EncryptionParams, OmitEmpty),
                      field("signing_process_id", &T::SigningProcessID, OmitEmpty),
                      field("signing_process_name", &T::SigningProcessName, OmitEmpty),
                      field("signing_process_is_individual", &T::SigningProcessIsIndividual, OmitEmpty)};
  }
};

// A document to add to a request; every key is always written.
struct NewSignatureRequestFile {
  // An unset collection still gets its key, unlike EnvelopeItem::CollectionId, whose key
  // disappears.
  std::optional<std::int64_t> CollectionID;
  std::string DocumentID, FileID, Filename, FileURL, SignaturePosition;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = NewSignatureRequestFile;
    return std::tuple{field("collection_id", &T::CollectionID), field("document_id", &T::DocumentID),
                      field("file_id", &T::FileID),             field("filename", &T::Filename),
                      field("file_url", &T::FileURL),           field("signature_position", &T::SignaturePosition)};
  }
};

// The request id travels in the body under "id", not in the URL. Name and email are both always
// written, so a caller who wants to change one has to supply the other as well or it goes out
// blank.
struct EditSignatureRequestsRequest {
  std::string SignatureID, Name, Email;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = EditSignatureRequestsRequest;
    return std::tuple{field("id", &T::SignatureID), field("name", &T::Name), field("email", &T::Email)};
  }
};

struct SendReminderRequest {
  std::string SignatureRequestID, Message;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SendReminderRequest;
    // A blank message drops its key, so the JSON then holds only the request id.
    return std::tuple{field("signature_request_id", &T::SignatureRequestID), field("message", &T::Message, OmitEmpty)};
  }
};

// Shared by both cancellation calls. The note has no OmitEmpty, so the body has its key even when
// no note was given.
struct DeleteSignatureRequestsRequest {
  std::string Note;
  static constexpr auto jsonFields() { return std::tuple{json::field("note", &DeleteSignatureRequestsRequest::Note)}; }
};

// A request as the platform reports it.
struct SignatureRequestResponse {
  std::string ID, SigningProcessID;
  pdf::model::LegalWeight LegalWeight;
  pdf::model::Jurisdiction Jurisdiction;
  // Two separate flags in place of one status text; a request that is still open has both false.
  bool Cancelled = false, Signed = false;
  api::User Signer, Requester;
  // Here absence is an unset optional, while EnvelopeItem uses an empty Time for the same purpose.
  // Check has_value() before reading it.
  std::optional<Time> UsedIdentificationAt;
  std::string IdentificationMethod;
  std::vector<EnvelopeItem> EnvelopeItems;
  Time CreatedAt;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRequestResponse;
    return std::tuple{field("id", &T::ID),
                      field("signing_process_id", &T::SigningProcessID),
                      field("legal_weight", &T::LegalWeight),
                      field("jurisdiction", &T::Jurisdiction),
                      field("cancelled", &T::Cancelled),
                      field("signed", &T::Signed),
                      field("signer", &T::Signer),
                      field("requester", &T::Requester),
                      field("used_identification_at", &T::UsedIdentificationAt, OmitEmpty),
                      field("identification_method", &T::IdentificationMethod, OmitEmpty),
                      field("envelope_items", &T::EnvelopeItems, OmitEmpty),
                      field("created_at", &T::CreatedAt)};
  }
};

// A comment on a request or a signing process.
struct Comment {
  // Serves comments on a single request and on a whole signing process, so the process and file
  // ids may be missing and are left out when empty.
  std::string ID, SigningProcessID, FileID, AuthorUID, AuthorEmail, AuthorName, Content;
  Time CreatedAt;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Comment;
    return std::tuple{field("id", &T::ID),
                      field("signing_process_id", &T::SigningProcessID, OmitEmpty),
                      field("file_id", &T::FileID, OmitEmpty),
                      field("author_uid", &T::AuthorUID),
                      field("author_email", &T::AuthorEmail),
                      field("author_name", &T::AuthorName),
                      field("content", &T::Content),
                      field("created_at", &T::CreatedAt)};
  }
};

// The JSON names are shorter than the members: the URL goes under "request_url" and the flag under
// "all". Neither is omitted, so a false flag is sent explicitly.
struct DownloadEvidenceRequest {
  std::string SignatureRequestURL;
  bool AllIdentities = false;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("request_url", &DownloadEvidenceRequest::SignatureRequestURL),
                      field("all", &DownloadEvidenceRequest::AllIdentities)};
  }
};

}  // namespace tess::cli::api
