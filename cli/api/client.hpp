/*
 * Declares the abstract surface through which the CLI reaches the platform API, plus the free
 * functions that produce an instance of it. A caller gets a ClientPtr from NewClient or
 * LoginAndCreateClient, passes a Context to each operation and checks the returned Result before
 * using its value. There are no setters: a client with other credentials is derived through
 * WithAuthToken or UsingAuthMethod, and the one it came from stays usable.
 */
#pragma once
// The platform API client: one interface, Client, with one implementation built by NewClient,
// LoginAndCreateClient, WithAuthToken and UsingAuthMethod (UserClient, which reads only the user
// and its identities, is in users.hpp).
//
// Every REST operation shares one call shape: refresh the trace context (a new parent id), build
// the URL (identifiers escaped as single path segments and refused when empty; query keys in
// lexicographic order), send through the platform transport, map a status of 400 or more to an
// ApiError, decode the JSON reply leniently. Clients are immutable and safe to share.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/records.hpp"
#include "cli/api/users.hpp"
#include "cli/api/stream.hpp"
#include "cli/config/config.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::api {

// Apart from the destructor, each method is const and pure virtual, so a newly added one must be
// implemented in every concrete subclass before that subclass can be instantiated. Methods that
// take a Context report failure through Result; the two that derive another client take none and
// return a bare pointer, so they have no error channel.
class Client {
 public:
  // Needed so that deleting a concrete client through a Client pointer runs the derived
  // destructor; without it such a delete is undefined behaviour.
  virtual ~Client() = default;

  // Success carries no value, so a caller that needs the request as it stands afterwards has to
  // ask again, for example with GetSignatureRequest.
  virtual Result<void> AddFiles(const Context& ctx, const std::string& signatureRequestID,
                                const std::vector<NewSignatureRequestFile>& files) const = 0;
  // The version comes before the prescription ID here, while LockERx, UnlockERx, DispenseERx and
  // RevokeERx take the ID first. All are strings, so swapped arguments compile without a warning.
  virtual Result<void> CancelERx(const Context& ctx, const std::string& prescriptionVersion,
                                 const std::string& prescriptionID, const std::string& eventID, bool mainAPI) const = 0;
  virtual Result<void> CancelSigningProcess(const Context& ctx, const std::string& signingProcessID,
                                            const std::string& note) const = 0;
  virtual Result<StatusForSigningResponses> CheckQES(const Context& ctx, const CheckQESRequest& req) const = 0;
  // The return type needs its api:: qualifier because inside the class the plain name means this
  // member function. ClaimMetadata, Config and User are qualified for the same reason.
  virtual Result<api::Claim> Claim(const Context& ctx, const std::string& claimID) const = 0;
  virtual Result<std::vector<api::ClaimMetadata>> ClaimMetadata(const Context& ctx) const = 0;
  virtual Result<api::Config> Config(const Context& ctx) const = 0;
  // One Result covers the whole vector; success returns nothing per entry.
  virtual Result<void> CreateFile(const Context& ctx, const std::vector<CreateFileParams>& params) const = 0;
  // Passing std::nullopt for enc differs from passing default-constructed EncryptionParams. The
  // two trailing flags are both bool, so check their order at each call: digitalTwin first, then
  // individualProcess.
  virtual Result<SignatureRequest> CreateSignatureRequestReturningToken(const Context& ctx, const SignatureRequest& req,
                                                                         const std::optional<EncryptionParams>& enc,
                                                                         bool digitalTwin,
                                                                         bool individualProcess) const = 0;
  // The process ID is a required argument here; a caller without a process uses the shorter method
  // rather than an empty string.
  virtual Result<SignatureRequest> CreateSignatureRequestReturningTokenWithProcess(
      const Context& ctx, const SignatureRequest& req, const std::optional<EncryptionParams>& enc, bool digitalTwin,
      bool individualProcess, const std::string& signingProcessID) const = 0;
  // Shares its parameters and return type with CreateSignatureRequestReturningToken, so the
  // compiler cannot catch a call to the wrong one of the two.
  virtual Result<SignatureRequest> CreateSignatureRequestSendingEmail(const Context& ctx, const SignatureRequest& req,
                                                                       const std::optional<EncryptionParams>& enc,
                                                                       bool digitalTwin,
                                                                       bool individualProcess) const = 0;
  virtual Result<SignatureRequest> CreateSignatureRequestSendingEmailWithProcess(
      const Context& ctx, const SignatureRequest& req, const std::optional<EncryptionParams>& enc, bool digitalTwin,
      bool individualProcess, const std::string& signingProcessID) const = 0;
  virtual Result<SigningProcessResponse> CreateSigningProcess(const Context& ctx,
                                                              const CreateSigningProcessRequest& req) const = 0;
  // Takes no signer; DeleteSignatureRequests is the narrower form, with signerUID between the file
  // ID and the note.
  virtual Result<void> DeleteAllSignatureRequests(const Context& ctx, const std::string& fileID,
                                                  const std::string& note) const = 0;
  virtual Result<void> DeleteFileAccess(const Context& ctx, const std::string& fileID) const = 0;
  virtual Result<void> DeleteSignatureRequests(const Context& ctx, const std::string& fileID,
                                               const std::string& signerUID, const std::string& note) const = 0;
  // The dispenses argument has three distinct states: absent, present but empty, and filled. Keep
  // the first two apart when passing it on.
  virtual Result<void> DispenseERx(const Context& ctx, const std::string& notRead, const std::string& prescriptionID,
                                   const std::string& prescriptionVersion,
                                   const std::optional<std::vector<Dispense>>& dispenses, bool force) const = 0;
  // The evidence archive as an open stream, which the caller reads and closes.
  virtual Result<ByteStreamPtr> DownloadEvidence(const Context& ctx, const std::string& identityID) const = 0;
  // Returns an owned string, so unlike DownloadEvidence there is no stream to close.
  virtual Result<std::string> DownloadEvidencesBySignatureRequestURL(const Context& ctx,
                                                                     const DownloadEvidenceRequest& req) const = 0;
  virtual Result<void> EditSignatureRequest(const Context& ctx, const std::string& signatureRequestID,
                                            const IdentityData& data) const = 0;
  struct FetchedDocument {
    // May hold zero bytes, so use size() for the length and do not treat it as a C string.
    std::string bytes;
    // Keys match exactly, including case: "Title" and "title" would be two entries.
    std::map<std::string, std::string> metadata;
  };
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& documentURL) const = 0;
  virtual Result<std::vector<PublicKey>> FetchERxKeys(const Context& ctx, const std::string& notRead) const = 0;
  // The result is a list despite the singular name, so callers must cope with none or several
  // entries.
  virtual Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context& ctx) const = 0;
  virtual Result<PrescriptionDetail> FetchPrescriptionDetail(const Context& ctx,
                                                             const std::string& prescriptionID) const = 0;
  // Revoke takes this whole record, not just the file ID.
  virtual Result<pdf::model::File> File(const Context& ctx, const std::string& fileID) const = 0;
  // Keyed by signing process; GetSRComments is the counterpart keyed by signature request. Both
  // IDs are plain strings, so mixing them up compiles.
  virtual Result<std::vector<Comment>> GetComments(const Context& ctx, const std::string& signingProcessID) const = 0;
  virtual Result<std::vector<Identity>> GetFileIdentities(const Context& ctx, const std::string& fileID) const = 0;
  virtual Result<std::vector<Identity>> GetIdentities(const Context& ctx) const = 0;
  virtual Result<Identity> GetIdentity(const Context& ctx, const std::string& identityID) const = 0;
  virtual Result<std::vector<Comment>> GetSRComments(const Context& ctx, const std::string& signatureRequestID) const = 0;
  virtual Result<EntitySettings> GetSetting(const Context& ctx) const = 0;
  virtual Result<SignatureRequestResponse> GetSignatureRequest(const Context& ctx,
                                                               const std::string& signatureRequestID) const = 0;
  virtual Result<SigningProcessResponse> GetSigningProcess(const Context& ctx,
                                                           const std::string& signingProcessID) const = 0;
  virtual Result<std::vector<HealthStatus>> Health(const Context& ctx) const = 0;
  virtual Result<std::vector<SignatureRequestResponse>> ListSignatureRequests(const Context& ctx,
                                                                              const std::string& fileID) const = 0;
  virtual Result<SigningProcessListResponse> ListSigningProcesses(const Context& ctx,
                                                                  const ListSigningProcessParams& params) const = 0;
  // Returns no lock object, so nothing is released at scope exit; the caller has to call UnlockERx
  // itself, on its error paths too.
  virtual Result<void> LockERx(const Context& ctx, const std::string& prescriptionID,
                               const std::string& prescriptionVersion, const std::string& reason) const = 0;
  // The authorization value that the auth params turn `authValue` into.
  virtual Result<std::string> Login(const Context& ctx, const std::string& authParams,
                                    const std::string& authValue) const = 0;
  virtual Result<std::string> Ping(const Context& ctx) const = 0;
  virtual Result<pdf::model::RegisterResponse> Register(const Context& ctx, const RegisterRequest& req) const = 0;
  virtual Result<void> Revoke(const Context& ctx, const pdf::model::File& file) const = 0;
  virtual Result<void> RevokeERx(const Context& ctx, const std::string& notRead, const std::string& prescriptionID,
                                 const std::string& prescriptionVersion, bool mainAPI) const = 0;
  virtual Result<void> SendReminder(const Context& ctx, const std::string& signatureRequestID,
                                    const std::string& message) const = 0;
  // Holds two answers: the Result says whether the question could be answered, the bool inside is
  // the answer. Do not read an error as false.
  virtual Result<bool> ShortenerExists(const Context& ctx, const std::string& archiveID) const = 0;
  // The API key is passed per call, ahead of three more strings whose order the compiler cannot
  // check.
  virtual Result<CovidSignature> SignCovid(const Context& ctx, const std::string& apiKey, const std::string& hash,
                                           const std::string& certificateType,
                                           const std::string& certificateID) const = 0;
  virtual Result<PrescriptionSignature> SignERx(const Context& ctx, const std::string& notRead, const std::string& hash,
                                                const std::string& prescriptionID) const = 0;
  virtual Result<pdf::model::SolicitationResponse> Solicitation(const Context& ctx,
                                                                const std::string& requestID) const = 0;
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& url) const = 0;
  virtual Result<void> UnlockERx(const Context& ctx, const std::string& prescriptionID,
                                 const std::string& prescriptionVersion, const std::string& reason) const = 0;
  virtual Result<api::User> User(const Context& ctx) const = 0;
  // Returns another client and leaves this one unchanged, so the result must be kept.
  virtual std::shared_ptr<const Client> UsingAuthMethod(ERxAuthTarget target) const = 0;
  // The argument is const and is not updated; read the outcome from the returned Identity.
  virtual Result<Identity> VerifyIdentity(const Context& ctx, const Identity& identity) const = 0;
  // Calling client->WithAuthToken(value) as a bare statement has no effect on client; later calls
  // must go through the returned pointer.
  virtual std::shared_ptr<const Client> WithAuthToken(const std::string& authValue) const = 0;
};

using ClientPtr = std::shared_ptr<const Client>;

// "<brand>-cli/<version>": "tessellarium-cli/1.13.0" in this build.
std::string DefaultUserAgent();
// With brand "tessellarium" and version "1.13.0" this gives "tessellarium-cli/1.13.0". The result
// owns its text, so the views need to stay valid only during the call.
std::string UserAgentFor(std::string_view brand, std::string_view version);

// Builds a client from the login parameters; makes no request. `AuthParams` is not read. Also sets
// the document module's default user agent to DefaultUserAgent().
ClientPtr NewClient(const config::LoginParams& params);

// NewClient from the login parameters; with auth params the client logs in first and the result
// is a client with the authorization value that the login returned.
Result<ClientPtr> LoginAndCreateClient(const Context& ctx, const config::LoginParams& params);

// The package-level sort-key aliases ("name" -> "process_name").
const std::map<std::string, std::string>& SortKeyAliases();

// The marker of operations whose calls are not built yet.
extern const Err ErrNotImplemented;

}  // namespace tess::cli::api
