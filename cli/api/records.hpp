#pragma once
// Records of the platform API client: the user with its identities, features and settings, the
// client configuration with its version policy, and the health reply. The records of the file,
// signature-request, signing-process, QES, ePrescription and COVID calls are declared here too;
// their fields arrive with their calls.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "claims/claim/claim.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::api {

using json::Json;

// ---- users (the user record, identities, features, settings) ----

struct Organization {
  std::string ID;
  std::string Name;
  std::string BaseURL;
  std::string SubscriptionType;
  std::optional<std::int64_t> Quota;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Organization;
    return std::tuple{field("id", &T::ID), field("name", &T::Name, OmitEmpty), field("base_url", &T::BaseURL, OmitEmpty),
                      field("subscription_type", &T::SubscriptionType, OmitEmpty),
                      field("quota", &T::Quota, OmitEmpty)};
  }
};

struct Theme {
  std::string Name;
  static constexpr auto jsonFields() { return std::tuple{json::field("name", &Theme::Name)}; }
};

struct Identity {
  std::string UID, UserUID, Issuer, Status, VerificationUrl, VerificationId, EvidenceUrl, Proof, Name, GivenName,
      FamilyName, Birthday;
  std::string Email, PhoneNumber, SignatureLevel, SignatureJurisdiction, DocumentType, Reason;
  std::string IdentificationMethod;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Identity;
    return std::tuple{field("uid", &T::UID),
                      field("user_uid", &T::UserUID),
                      field("issuer", &T::Issuer),
                      field("status", &T::Status),
                      field("verification_url", &T::VerificationUrl),
                      field("verification_id", &T::VerificationId),
                      field("evidence_url", &T::EvidenceUrl),
                      field("proof", &T::Proof),
                      field("name", &T::Name),
                      field("given_name", &T::GivenName),
                      field("family_name", &T::FamilyName),
                      field("birthday", &T::Birthday),
                      field("email", &T::Email, OmitEmpty),
                      field("phone_number", &T::PhoneNumber, OmitEmpty),
                      field("signature_level", &T::SignatureLevel, OmitEmpty),
                      field("signature_jurisdiction", &T::SignatureJurisdiction, OmitEmpty),
                      field("document_type", &T::DocumentType, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty),
                      field("identification_method", &T::IdentificationMethod)};
  }
};

struct Esigning {
  bool CanSign = false, CanCertify = false, QESSignature = false, PAdESSign = false, PAdESCertify = false;
  friend bool operator==(const Esigning&, const Esigning&) = default;
};

struct DigitalArchive {
  std::string ShortenerURL;
  static constexpr auto jsonFields() { return std::tuple{json::field("shortener_url", &DigitalArchive::ShortenerURL)}; }
};

// The user's free-form feature map, as the platform sent it.
struct Features {
  Json Map = Json::object();

  // Each flag is true exactly when its member is the JSON value true.
  Esigning GetEsigning() const;
  bool PAdESSignEnabled() const { return GetEsigning().PAdESSign; }
  // "shortener_url" with one trailing "/" removed (when at least two characters long).
  DigitalArchive GetDigitalArchive() const;
  pdf::model::DocumentStore GetDocumentStore() const;
};

}  // namespace tess::cli::api

namespace tess::json {
template <>
struct Codec<tess::cli::api::Features> {
  static void to(Json& j, const tess::cli::api::Features& v) { j = v.Map; }
  static Result<void> from(const Json& j, tess::cli::api::Features& v) {
    if (j.is_null()) return {};
    if (!j.is_object()) return fail(fmt::format("json: cannot unmarshal {} into an object", typeName(j)));
    v.Map = j;
    return {};
  }
  static bool empty(const tess::cli::api::Features& v) { return v.Map.is_null() || v.Map.empty(); }
};
}  // namespace tess::json

namespace tess::cli::api {

struct User {
  std::int64_t Id = 0;
  std::string UUID, ExternalAccountId;
  std::string Email, Title, Name, FirstName, MiddleNames, LastName, Affiliation, Address, PostalCode, Location;
  std::string EthAddress;
  std::optional<std::int64_t> Quota;
  bool Disabled = false;
  std::string FileSuffix;
  std::vector<std::string> Permissions;
  std::string SubscriptionType;
  bool EncryptClaims = false;
  std::string VerifiedBy;
  Features Features_;
  std::vector<Organization> Organizations;
  std::vector<Identity> Identities;
  std::optional<Theme> Theme_;
  bool NameVerified = false;

  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = User;
    return std::tuple{field("id", &T::Id, OmitEmpty),
                      field("uid", &T::UUID, OmitEmpty),
                      field("external_id", &T::ExternalAccountId, OmitEmpty),
                      field("email", &T::Email, OmitEmpty),
                      field("title", &T::Title, OmitEmpty),
                      field("name", &T::Name, OmitEmpty),
                      field("first_name", &T::FirstName, OmitEmpty),
                      field("middle_names", &T::MiddleNames, OmitEmpty),
                      field("last_name", &T::LastName, OmitEmpty),
                      field("affiliation", &T::Affiliation, OmitEmpty),
                      field("address", &T::Address, OmitEmpty),
                      field("postalcode", &T::PostalCode, OmitEmpty),
                      field("location", &T::Location, OmitEmpty),
                      field("eth_address", &T::EthAddress, OmitEmpty),
                      field("quota", &T::Quota, OmitEmpty),
                      field("disabled", &T::Disabled, OmitEmpty),
                      field("file_suffix", &T::FileSuffix, OmitEmpty),
                      field("permissions", &T::Permissions, OmitEmpty),
                      field("subscription_type", &T::SubscriptionType, OmitEmpty),
                      field("encrypt_claims", &T::EncryptClaims, OmitEmpty),
                      field("verified_by", &T::VerifiedBy, OmitEmpty),
                      field("features", &T::Features_, OmitEmpty),
                      field("organizations", &T::Organizations, OmitEmpty),
                      field("identities", &T::Identities, OmitEmpty),
                      field("theme", &T::Theme_, OmitEmpty),
                      field("name_verified", &T::NameVerified, OmitEmpty)};
  }
};

using SettingKey = std::string;
struct EntitySetting {
  SettingKey ID;
  std::string Value;
  std::string Default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("id", &EntitySetting::ID), field("value", &EntitySetting::Value),
                      field("default", &EntitySetting::Default)};
  }
};
using EntitySettings = std::vector<EntitySetting>;

// ---- client configuration, health ----

struct ClientVersionsConfig {
  std::map<std::string, Time> Deprecated;
  std::map<std::string, std::string> Minimum;
  std::chrono::nanoseconds LeadTimeWarning{0};
  std::chrono::nanoseconds LeadTimeError{0};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = ClientVersionsConfig;
    return std::tuple{field("deprecated", &T::Deprecated), field("minimum", &T::Minimum),
                      field("lead_time_warning", &T::LeadTimeWarning), field("lead_time_error", &T::LeadTimeError)};
  }
};

// The platform's client configuration (not the environment record of cli/config).
struct Config {
  std::string ShortenerBase;
  std::string RootCAKey;
  std::string EPrescriptionStorage;
  ClientVersionsConfig ClientVersions;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Config;
    return std::tuple{field("shortener_base", &T::ShortenerBase), field("root_ca_key", &T::RootCAKey),
                      field("eprescription_storage", &T::EPrescriptionStorage),
                      field("client_versions", &T::ClientVersions)};
  }
};

struct HealthStatus {
  std::string Description, ServiceName, Status;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("description", &HealthStatus::Description), field("service_name", &HealthStatus::ServiceName),
                      field("status", &HealthStatus::Status)};
  }
};

// ---- signature requests ----

// The signer's person data.
struct IdentityData {
  std::string Name, FirstName, MiddleNames, LastName, Email, MobilePhone, Citizenship, Birthday, Gender, Domicile;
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

struct SignaturePositionRepresentation {
  std::string Position;
  pdf::model::LegalWeight LegalWeight;
  pdf::model::Jurisdiction Jurisdiction;
  std::string Status;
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
  std::string DigitalArchiveLink, Filename;
  pdf::model::LegalWeight LegalWeight;
  pdf::model::Jurisdiction Jurisdiction;
  std::optional<std::int64_t> CollectionId;
  std::string DocumentID, SignaturePosition;
  std::vector<SignaturePositionRepresentation> SignaturePositions;
  std::string FileID, Status;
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
    return std::tuple{field("filename", &Attachment::Filename), field("URL", &Attachment::URL)};
  }
};

// The keys of a password-protected request.
struct EncryptionParams {
  std::string Key, PasswordAlgorithm;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("encryption_key", &EncryptionParams::Key),
                      field("password_algorithm", &EncryptionParams::PasswordAlgorithm)};
  }
};

// One signer's request; its JSON object holds the person data at its own top level.
struct SignatureRequest : IdentityData {
  std::string ID, SignerToken, SignerReservedID;
  std::vector<EnvelopeItem> EnvelopeItems;
  pdf::model::ErrorRepresentation Error;
  std::string WebhookUrl, Language, SignaturePosition;
  std::int64_t SignOrder = 0;
  std::string Message, TransactionID;
  std::vector<Attachment> Attachments;
  bool AutoSign = false, SelectiveSigning = false, EnforceAccountSigning = false, SendEmail = false;
  std::string ParticipationRole, AppDomain, SignatureCardTemplate, Reason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureRequest;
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
  bool SendEmail = false;
  std::string DigitalArchiveLink;
  std::vector<SignatureRequest> Signers;
  std::string Filename, LegalWeight, Jurisdiction, DocumentID;
  std::string SignatureCardTemplate, Reason;
  std::optional<api::EncryptionParams> EncryptionParams;
  std::string SigningProcessID, SigningProcessName;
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
    return std::tuple{field("signature_request_id", &T::SignatureRequestID), field("message", &T::Message, OmitEmpty)};
  }
};

struct DeleteSignatureRequestsRequest {
  std::string Note;
  static constexpr auto jsonFields() { return std::tuple{json::field("note", &DeleteSignatureRequestsRequest::Note)}; }
};

// A request as the platform reports it.
struct SignatureRequestResponse {
  std::string ID, SigningProcessID;
  pdf::model::LegalWeight LegalWeight;
  pdf::model::Jurisdiction Jurisdiction;
  bool Cancelled = false, Signed = false;
  api::User Signer, Requester;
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

struct DownloadEvidenceRequest {
  std::string SignatureRequestURL;
  bool AllIdentities = false;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("request_url", &DownloadEvidenceRequest::SignatureRequestURL),
                      field("all", &DownloadEvidenceRequest::AllIdentities)};
  }
};

// ---- signing processes, QES ----

struct CreateSigningProcessRequest {
  std::string Name;
  bool IsIndividual = false, SendEmail = false;
  std::vector<SignatureRequest> Signers;
  std::string SignatureCardTemplate, Reason;
  std::optional<api::EncryptionParams> EncryptionParams;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CreateSigningProcessRequest;
    return std::tuple{field("name", &T::Name),
                      field("is_individual", &T::IsIndividual, OmitEmpty),
                      field("send_email", &T::SendEmail, OmitEmpty),
                      field("signers", &T::Signers, OmitEmpty),
                      field("signature_card_template", &T::SignatureCardTemplate, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty),
                      field("encryption_params", &T::EncryptionParams, OmitEmpty)};
  }
};

struct SigningProcessResponse {
  std::string ID, Name, OwnerUID;
  Time CreatedAt;
  std::string Status;
  std::vector<std::string> TagIDs;
  bool IsIndividual = false;
  std::int64_t Total = 0, Signed = 0, Cancelled = 0;
  std::vector<SignatureRequestResponse> SignatureRequests;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SigningProcessResponse;
    return std::tuple{field("process_id", &T::ID),
                      field("name", &T::Name),
                      field("owner_uid", &T::OwnerUID),
                      field("created_at", &T::CreatedAt),
                      field("status", &T::Status),
                      field("tag_ids", &T::TagIDs, OmitEmpty),
                      field("is_individual", &T::IsIndividual),
                      field("total", &T::Total),
                      field("signed", &T::Signed),
                      field("cancelled", &T::Cancelled),
                      field("signature_requests", &T::SignatureRequests, OmitEmpty)};
  }
};

// One page of processes.
struct SigningProcessListResponse {
  std::vector<SigningProcessResponse> Content;
  std::int64_t TotalPages = 0, TotalElements = 0, Page = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SigningProcessListResponse;
    return std::tuple{field("content", &T::Content), field("total_pages", &T::TotalPages),
                      field("total_elements", &T::TotalElements), field("page", &T::Page)};
  }
};

struct PageParams {
  std::int64_t Page = 0, Size = 0;
};
// The listing options; they travel as query values.
struct ListSigningProcessParams : PageParams {
  bool IncludeEmpty = false;
  std::string Sort, Direction;
};

struct CancelSigningProcessRequest {
  std::string Note;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("note", &CancelSigningProcessRequest::Note, json::OmitEmpty)};
  }
};

struct CheckQESRequest {
  std::string PhoneNumber;
  static constexpr auto jsonFields() { return std::tuple{json::field("phone_number", &CheckQESRequest::PhoneNumber)}; }
};

// The QES readiness for one jurisdiction.
struct StatusForSigningResponse {
  pdf::model::Jurisdiction Jurisdiction;
  pdf::model::LegalWeight SignatureLevel;
  std::string Status;
  std::optional<Time> ExpirationDate;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = StatusForSigningResponse;
    return std::tuple{field("jurisdiction", &T::Jurisdiction), field("signatureLevel", &T::SignatureLevel),
                      field("status", &T::Status), field("expirationDate", &T::ExpirationDate, OmitEmpty)};
  }
};

struct StatusForSigningResponses {
  std::vector<api::StatusForSigningResponse> StatusForSigningResponse;
  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("StatusForSigningResponse", &StatusForSigningResponses::StatusForSigningResponse)};
  }
};

// ---- ePrescriptions, COVID signing ----

struct SignRequestRepresentation {
  std::string Hash;
  static constexpr auto jsonFields() { return std::tuple{json::field("hash", &SignRequestRepresentation::Hash)}; }
};

struct PrescriptionSignature {
  std::string Signature, Signer;
  std::int64_t Timestamp = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionSignature;
    return std::tuple{field("signature", &T::Signature), field("signer", &T::Signer),
                      field("timestamp", &T::Timestamp)};
  }
};

struct PublicKey {
  std::string Key;
  static constexpr auto jsonFields() { return std::tuple{json::field("key", &PublicKey::Key)}; }
};

struct PrescriptionEvent {
  std::string LockReason, UnlockReason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("lock_reason", &PrescriptionEvent::LockReason, OmitEmpty),
                      field("unlock_reason", &PrescriptionEvent::UnlockReason, OmitEmpty)};
  }
};

struct PrescriptionData {
  bool Locked = false;
  std::string LockReason, UnlockReason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("locked", &PrescriptionData::Locked, OmitEmpty),
                      field("lock_reason", &PrescriptionData::LockReason, OmitEmpty),
                      field("unlock_reason", &PrescriptionData::UnlockReason, OmitEmpty)};
  }
};

struct TamperingReport {
  std::string ExpectedChainHash, ReconstructedChainHash, Message;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("expected_chain_hash", &TamperingReport::ExpectedChainHash, OmitEmpty),
                      field("reconstructed_chain_hash", &TamperingReport::ReconstructedChainHash, OmitEmpty),
                      field("message", &TamperingReport::Message)};
  }
};

// A prescription's state as the platform reports it.
struct PrescriptionDetail {
  std::vector<PrescriptionEvent> Events;
  api::PrescriptionData PrescriptionData;
  std::optional<api::TamperingReport> TamperingReport;
  std::string LastEventHash, Version;
  // True when neither the data nor any event carries a lock or unlock reason.
  bool HasLockReasonsHidden() const {
    if (!PrescriptionData.LockReason.empty() || !PrescriptionData.UnlockReason.empty()) return false;
    for (const auto& e : Events)
      if (!e.LockReason.empty() || !e.UnlockReason.empty()) return false;
    return true;
  }
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = PrescriptionDetail;
    return std::tuple{field("events", &T::Events), field("data", &T::PrescriptionData),
                      field("tampering_report", &T::TamperingReport, OmitEmpty),
                      field("last_event_hash", &T::LastEventHash), field("version", &T::Version)};
  }
};

// One dispensed item.
struct Dispense {
  std::string ID;
  std::int64_t Amount = 0;
  std::string Substitute;
  std::uint8_t SubstituteIdType = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Dispense;
    return std::tuple{field("id", &T::ID), field("amount", &T::Amount), field("substitute", &T::Substitute),
                      field("substitute_id_type", &T::SubstituteIdType, OmitEmpty)};
  }
};
using Dispenses = std::vector<Dispense>;

// The result of SignCovid.
struct CovidSignature {
  std::string Signature, Kid;
};

// ---- records of calls built later (fields arrive with their calls) ----

// ---- files, registration and claims ----

// The claim document of the claim validation; decoded here and handed on, never read.
using Claim = claims::claim::Claim;

// One claim of the user.
struct ClaimMetadata {
  std::string UserUID, ClaimHash, FileHash, Scope;
  friend bool operator==(const ClaimMetadata&, const ClaimMetadata&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = ClaimMetadata;
    return std::tuple{field("user_uid", &T::UserUID, OmitEmpty), field("claim_hash", &T::ClaimHash, OmitEmpty),
                      field("file_hash", &T::FileHash, OmitEmpty), field("scope", &T::Scope, OmitEmpty)};
  }
};

// A hash of a file record to create.
struct Hash {
  std::string Algorithm, Value;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("algorithm", &Hash::Algorithm), field("value", &Hash::Value)};
  }
};

// The form state of a created file record; the document service sends "active".
using FormStatus = std::string;

// One file record to create; every key is always written.
struct CreateFileParams {
  std::vector<Hash> Hashes;
  std::string Name;
  std::string ClaimKey;  // the public claim-encryption key
  bool DigitalTwin = false;
  api::FormStatus FormStatus;
  std::string Id;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CreateFileParams;
    return std::tuple{field("hashes", &T::Hashes),          field("name", &T::Name),
                      field("claim_key", &T::ClaimKey),     field("digital_twin", &T::DigitalTwin),
                      field("form_status", &T::FormStatus), field("id", &T::Id)};
  }
};

// The input of Register: the file record (the body) and the query values.
struct RegisterRequest {
  pdf::model::File File;
  std::string Scope, SignatureType, Note, LegalWeight, Jurisdiction;
  bool DigitalArchive = false;  // sent as "digital_twin"
  bool Retrospective = false;
};

// 0 selects the main platform API, any other value the partner network API.
using ERxAuthTarget = std::uint8_t;

}  // namespace tess::cli::api
