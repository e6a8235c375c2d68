#pragma once
// The document service: the one value through which the document commands (and, later, the
// local API) run their operations. It is a plain record of ready-made, immutable clients and
// settings; it owns no mutable state, is built once per command (NewService) or per server
// request (NewCmdService), and copies of it may run concurrently.
//
// The operations live one family per file: service.cpp (record, construction, forwarders),
// prepare.cpp, register.cpp, keys.cpp, export.cpp, identity.cpp, verify.cpp.
//
// Collaborators that later modules provide (the COVID certificate generator, the one-shot
// short-link resolver) are held as interfaces and
// stay empty until those modules are built; an operation that needs an empty one answers the
// coded error "not_implemented", never success.

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/api/client.hpp"
#include "cli/api/oneshot/client.hpp"
#include "cli/archive/archive.hpp"
#include "cli/archive/download.hpp"
#include "cli/config/config.hpp"
#include "cli/pdf/processor.hpp"
#include "cli/service/verify.hpp"
#include "claims/timestamp/api/api.hpp"
#include "claims/verifier.hpp"
#include "covidcert/generator/generator.hpp"
#include "erx/event.hpp"
#include "erx/platform.hpp"
#include "erx/verify.hpp"
#include "pdf/authentication/keycloak.hpp"
#include "pdf/client/tslm_client.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/model/model.hpp"
#include "net/client.hpp"
#include "net/url.hpp"
#include "pdflegacy/client/lock.hpp"
#include "pdflegacy/client/tslm_client.hpp"

namespace tess::cli::service {

// A seekable document stream. Operations that return a document return a new stream positioned
// at its start.
using DocumentPtr = std::shared_ptr<std::istream>;

// The coded error of operations whose collaborator is not built yet.
inline constexpr std::string_view CodeNotImplemented = "not_implemented";
inline constexpr std::string_view MessageNotImplemented = "This command is not available yet";
Err NotImplemented(const Context& ctx);

// ---- collaborators provided by later modules (empty interfaces until then) ----

// The verifier chain that turns a file hash into a verification result.
using Verifier = tess::claims::Verifier;
// The verification-API fetcher that feeds the verifier chain (and gives the issuer image).
using VerificationFetcher = tess::claims::timestamp::api::Fetcher;
// The COVID certificate generator.
using PDFGenerator = tess::covidcert::generator::PDFGenerator;
// The short-link resolver of one-shot signing links (over a client that does not follow
// redirects).
class ShortLinkResolver {
 public:
  virtual ~ShortLinkResolver() = default;
  // The target of a short link: the "Location" of its first answer, or the requested link (with
  // "&s" appended to its query) when the answer is no redirect. A 404 or 5xx answer without
  // "Location" gives the empty URL.
  virtual Result<net::URL> Resolve(const Context& ctx, const net::URL& url) const = 0;
};
// The resolver over an HTTP client with a 20-second time-out that does not follow redirects.
std::shared_ptr<const ShortLinkResolver> NewDefaultShortLinkResolver(
    std::shared_ptr<const net::Transport> transport = nullptr);

// ---- inputs ----

// A document given by id, by link or by content.
struct FileReference {
  std::string ID{};
  std::string URL{};
  DocumentPtr Document{};

  bool HasURL() const { return !URL.empty(); }
  const std::string& GetURL() const { return URL; }
  bool HaveDocument() const { return Document != nullptr; }
  // ID, else the file id of URL (stored into ID), else "". Not for concurrent callers.
  std::string GetID();
};

// The file id carried by a link: the last element of the text before the first "#", "/" and "\"
// both separating and trailing separators ignored; "" for ""; "." when nothing precedes "#".
std::string FileIDFromLink(std::string_view link);

// Where and how one signature goes. JSON keys are left out when zero or empty.
struct SignaturePosition {
  std::int64_t PageNo = 0;
  double Llx = 0;
  double Lly = 0;
  double Height = 0;
  std::int64_t Rotate = 0;
  std::string Positioning{};
  std::string Placeholder{};
  std::string LegalWeight{};
  std::string Jurisdiction{};

  bool IsEmpty() const;
  // The compact JSON text; "" when empty or when a coordinate is not finite (logged).
  std::string String() const;

  friend bool operator==(const SignaturePosition&, const SignaturePosition&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignaturePosition;
    return std::tuple{field("pageNo", &T::PageNo, OmitEmpty),
                      field("llx", &T::Llx, OmitEmpty),
                      field("lly", &T::Lly, OmitEmpty),
                      field("height", &T::Height, OmitEmpty),
                      field("rotate", &T::Rotate, OmitEmpty),
                      field("positioning", &T::Positioning, OmitEmpty),
                      field("placeholder", &T::Placeholder, OmitEmpty),
                      field("legalWeight", &T::LegalWeight, OmitEmpty),
                      field("jurisdiction", &T::Jurisdiction, OmitEmpty)};
  }
};

using PrepareParams = cli::pdf::PrepareParams;

struct RegistrationMetadata {
  std::string Filename{};
  std::string Note{};
  std::string LegalWeight{};
  std::string Jurisdiction{};
};

// The options of one registration (register, certify, sign, seal, retract: the scope is
// PrepareParams.Scope).
// Called with a document's final bytes before they are stored and registered (RegisterParams).
using OnPreparedBytes = std::function<void(const std::shared_ptr<const std::string>&)>;

struct RegisterParams {
  std::string Hash{};  // a Keccak-256 hash registered instead of a document
  RegistrationMetadata Metadata{};
  std::string NameOverwrite{};
  bool NoPrepare = false;
  std::string Password{};
  cli::pdf::PrepareParams PrepareParams{};
  service::SignaturePosition SignaturePosition{};
  bool Retrospective = false;
  std::string SignatureCard{};  // JSON: "name", "freeText1", "freeText2", "addDate", "hideBottomLineOne"
  std::string Reason{};
  // Called (at most once, on the calling thread) with the bytes the registration answers with as
  // soon as they are final, before they are stored and registered, so that the caller may write
  // them meanwhile; a failure afterwards still fails the registration. Not called where the
  // document is signed or registered as it was given.
  OnPreparedBytes OnPrepared{};
};

// The result of Prepare.
struct PrepareResult {
  std::string ID{};    // the archive id
  std::string Link{};  // the archive link, the document key in its fragment (a secret)
  DocumentPtr Document{};
};

// Archive key material. Each key is left out of the JSON when empty.
struct EncryptionKeys {
  std::string EncryptionKey{};           // 64 lowercase hex digits
  std::string Password{};                // "xor-b58": base58; "xor-argon": the user's own
  std::string EncryptedEncryptionKey{};  // the key wrapped under the password
  std::string EncryptionAlgorithm{};     // "", "xor-b58" or "xor-argon"

  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = EncryptionKeys;
    return std::tuple{field("encryption_key", &T::EncryptionKey, OmitEmpty),
                      field("password", &T::Password, OmitEmpty),
                      field("encrypted_encryption_key", &T::EncryptedEncryptionKey, OmitEmpty),
                      field("encryption_algorithm", &T::EncryptionAlgorithm, OmitEmpty)};
  }
};

struct IdentityStatus {
  std::string ID{};
  std::string Status{};
  std::string IdentificationMethod{};
  std::string Reason{};

  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = IdentityStatus;
    return std::tuple{field("id", &T::ID), field("status", &T::Status),
                      field("identification_method", &T::IdentificationMethod, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty)};
  }
};

struct CreatedIdentity {
  std::string ID{};
  std::string VerificationURL{};
};

using KeysGenerator =
    std::function<Result<tess::pdf::crypt::DigitalArchiveEncryptionKeys>(std::string_view algorithm)>;

}  // namespace tess::cli::service

#include "cli/service/request_params.hpp"

namespace tess::cli::service {
// The result of Download: a zip archive of several documents, or the single document.
struct DownloadResult {
  DocumentPtr Zip{};
  DocumentPtr Document{};
};

// ---- the service ----

class Service {
 public:
  // The platform API client (logged in when auth parameters were given).
  api::ClientPtr apiClient;
  std::shared_ptr<const tess::pdf::authentication::Client> keycloakClient;
  std::shared_ptr<const api::oneshot::Client> oneshotClient;
  // The legacy document client facade: only the write lock of PAdES signing.
  tess::pdflegacy::client::TslmClientPtr tslmClient;
  // The current document client facade: signing, link resolution, archive transfer.
  tess::pdf::client::TslmClientPtr tslmV2Client;
  archive::ServicePtr archiveService;
  // Plain downloads (watermark templates).
  archive::download::ClientPtr httpClient;
  std::shared_ptr<const cli::pdf::Processor> pdfProcessor;
  std::shared_ptr<const service::Verifier> verifier;
  std::shared_ptr<const VerificationFetcher> apiFetcher;
  std::shared_ptr<const service::PDFGenerator> pdfGenerator;
  std::string ePrescriptionStorage;
  KeysGenerator keysGeneratorFunction;
  std::shared_ptr<const service::ShortLinkResolver> shortLinkResolver;
  std::string signedERxBaseURL;
  // Time (registration poll) and randomness (keys); the real ones unless a test replaces them.
  const Clock* clock = &RealClock();
  const Random* random = &SecureRandom();

  // -- forwarders --
  Result<tess::pdf::client::ArchiveDocument> FetchDocument(const Context& ctx, std::string_view link,
                                                           std::string_view password) const;
  Result<tess::pdf::client::SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, std::string_view link,
                                                                            std::string_view password) const;

  // -- preparation --
  Result<PrepareResult> Prepare(const Context& ctx, const FileReference& file, const PrepareParams& params) const;

  // -- registration: the resulting document (none for a bare hash) --
  Result<DocumentPtr> Register(const Context& ctx, const FileReference& file, const RegisterParams& params) const;

  // -- archive keys --
  Result<EncryptionKeys> GenerateEncryptionKeys(const Context& ctx, std::string_view algorithm) const;
  Result<EncryptionKeys> GenerateEncryptionKeysWithCustomPassword(const Context& ctx, std::string_view password) const;

  // -- claims export into a zip at `outputPath` --
  Result<void> ExportClaims(const Context& ctx, const std::string& outputPath) const;

  // -- verification: the registered claims of the document, by the Keccak-256 of its bytes --
  // Fails with ErrNoRegistration when the platform holds no registration for it.
  Result<FileVerificationRepresentation> Verify(const Context& ctx, const FileReference& file) const;
  // Fills the older top-level issuer fields from the first event (the issuer image from the
  // platform's verification record when no event carries one).
  void recreateDeprecatedFields(const Context& ctx, FileVerificationRepresentation& record) const;

  // -- identities, revocation, access removal --
  Result<CreatedIdentity> CreateIdentity(const Context& ctx, const std::string& email, const std::string& firstName,
                                         const std::string& lastName, const std::string& phoneNumber,
                                         const std::string& documentType, const std::string& jurisdiction) const;
  Result<IdentityStatus> GetIdentityStatus(const Context& ctx, const std::string& identityID) const;
  // Revokes `hash`, or without one the Keccak-256 of the reference's document.
  Result<void> Revoke(const Context& ctx, const FileReference& file, const std::string& hash) const;
  // Removes the caller's access to the file named by the document's metadata.
  Result<void> Delete(const Context& ctx, const FileReference& file) const;

  // -- signature requests (request_*.cpp, file_status.cpp) --
  Result<RequestResponse> Request(const Context& ctx, bool noPrepare, std::vector<RequestDocument> documents,
                                  RequestParams params) const;
  Result<OneShotRequestResponse> OneShotRequest(const Context& ctx, const std::vector<RequestDocument>& documents,
                                                const OneShotRequestParams& params) const;
  Result<SignatureRequestRepresentation> GetSignatureRequest(const Context& ctx, std::string_view link,
                                                             std::string_view password) const;
  Result<void> EditRequest(const Context& ctx, const FileReference& file, const std::string& email,
                           const api::IdentityData& identity) const;
  Result<void> AddFiles(const Context& ctx, bool noPrepare, std::string_view password, std::string_view requestLink,
                        PrepareParams params, std::vector<AddFileParams> files) const;
  struct ListedRequests {
    std::vector<api::SignatureRequestResponse> Requests;
    std::string FileID;
  };
  Result<ListedRequests> ListRequests(const Context& ctx, const FileReference& file) const;
  Result<void> CancelRequest(const Context& ctx, const FileReference& file, const std::string& email,
                             const std::string& note) const;
  Result<void> CancelAllRequests(const Context& ctx, const FileReference& file, const std::string& note) const;
  Result<void> SendReminder(const Context& ctx, std::string_view link, const std::string& message) const;
  Result<FileStatusResponse> FileStatus(const Context& ctx, const FileReference& file) const;

  // Steps shared by the request operations.
  Result<tess::pdf::model::PdfMetadata> processForRequest(const Context& ctx, const tess::pdf::model::DocumentStore& store,
                                                          bool noPrepare, const PrepareParams& params,
                                                          FileReference& file) const;
  Result<void> verifyMatchesDADocument(const Context& ctx, const tess::pdf::model::PdfMetadata& md) const;
  Result<std::vector<api::Attachment>> uploadAttachments(const Context& ctx, const std::vector<Attachment>& attachments,
                                                         const api::User& user) const;
  Result<std::string> encryptEncryptionKey(const Context& ctx, std::string_view link,
                                           const tess::pdf::model::PdfMetadata& md, const RequestDocument& document,
                                           const EncryptionKeys& requestKeys) const;
  Result<std::string> encryptEncryptionKeyFromFileURL(const Context& ctx, std::string_view fileLink,
                                                      const EncryptionKeys& requestKeys) const;
  struct FoundRequest {
    std::string FileID;
    api::SignatureRequestResponse Request;
  };
  Result<FoundRequest> findSignatureRequest(const Context& ctx, const FileReference& file,
                                            const std::string& email) const;
  // -- archive download: the documents behind a one-shot, signature-request or archive link --
  Result<DownloadResult> Download(const Context& ctx, const std::string& link, const std::string& password) const;

  // -- signing evidence --
  // The evidence archives of the verified signers of a request's documents, in a new zip. The
  // password unlocks the key of a password-protected request link.
  Result<DocumentPtr> DownloadEvidences(const Context& ctx, const api::DownloadEvidenceRequest& request,
                                        std::string_view password = "") const;
  // The evidence archive of a one-shot identification process, as the service streams it.
  Result<api::ByteStreamPtr> DownloadOneShotEvidences(const Context& ctx, const std::string& link) const;
  // Whether the link names a one-shot process ("process_id" in its query).
  Result<bool> IsOneShotURL(const std::string& link) const;

  // -- ePrescriptions (erx.cpp) --
  // The signed link of a CHMED16A1 text ("data") or its QR code PNG ("qrcode"); the integrator
  // key is accepted for the callers and not sent.
  Result<std::string> SignERx(const Context& ctx, std::istream& input, std::string_view outputFormat, int qrSize,
                              const std::string& integratorKey) const;
  Result<erx::EPrescriptionVerificationRepresentation> VerifyERx(const Context& ctx, std::istream& input,
                                                                 erx::ERxAuthTarget target) const;
  Result<void> RevokeERx(const Context& ctx, const std::string& prescriptionID, bool useMainApi) const;
  // No list is a full dispense.
  Result<void> DispenseERx(const Context& ctx, const std::string& prescriptionID,
                           const std::optional<std::vector<erx::Dispense>>& dispenses, bool force) const;
  Result<void> CancelERx(const Context& ctx, const std::string& prescriptionID, const std::string& eventID,
                         bool useMainApi) const;
  Result<void> LockERx(const Context& ctx, const std::string& prescriptionID, const std::string& reason) const;
  Result<void> UnlockERx(const Context& ctx, const std::string& prescriptionID, const std::string& reason) const;

  // -- COVID certificates (covid.cpp): "cwt", "qrcode" or "pdf"; the API key goes to the
  // platform's signing call --
  Result<std::string> SignCovid(const Context& ctx, std::istream& input, std::string_view outputFormat, int qrSize,
                                const std::string& apiKey) const;
};

// The start-up step: checks that the built-in replacement intermediate of the ePrescription
// tamper checks parses (it is parsed for use by the first verification), or parses `pem` when
// given and keeps it for every verification of the process. The program stops when this fails.
Result<void> LoadReplacementIntermediate(std::optional<std::string_view> pem = std::nullopt);

// The switch that answers every evidence download with the built-in sample archive: read once
// at start from ENABLE_EVIDENCE_DOWNLOAD_MOCK (a boolean; unset or empty is off). A value that is
// not a boolean is the parse error.
Result<void> LoadEvidenceMockSwitch();
void SetEvidenceMock(bool on);

// The assembly step shared by both builders: copies each argument and sets the key generator.
Service NewCmdService(api::ClientPtr apiClient, std::shared_ptr<const tess::pdf::authentication::Client> keycloak,
                      std::shared_ptr<const api::oneshot::Client> oneshot,
                      tess::pdflegacy::client::TslmClientPtr tslmClient,
                      tess::pdf::client::TslmClientPtr tslmV2Client, archive::ServicePtr archiveService,
                      archive::download::ClientPtr httpClient, std::shared_ptr<const cli::pdf::Processor> processor,
                      std::shared_ptr<const Verifier> verifier, std::shared_ptr<const VerificationFetcher> apiFetcher,
                      std::shared_ptr<const PDFGenerator> pdfGenerator, std::string ePrescriptionStorage,
                      std::shared_ptr<const ShortLinkResolver> shortLinkResolver, std::string signedERxBaseURL);

// The service of one command: every client built from the configuration and the login
// parameters; only the login (with auth parameters) talks to the network.
Result<Service> NewService(const Context& ctx, const config::Config& cfg, const config::LoginParams& login);

}  // namespace tess::cli::service
