#pragma once
// The signature-request, signing-process, identity, QES, ePrescription and COVID signing calls of
// the platform API client, as functions over its HTTP clients (the client's operations forward
// to them). `base` is the base URL the call goes to; identifiers become single path segments
// and empty ones are refused before anything is sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client_impl.hpp"
#include "cli/api/records.hpp"
#include "cli/api/stream.hpp"

namespace tess::cli::api::detail {

// ---- signature requests ----

// The batch of the four creation calls: sendEmail false returns the signer's token, true has
// the platform send the invitation and clears the token from the result.
Result<SignatureRequest> CreateSignatureRequest(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                const SignatureRequest& req, const std::optional<EncryptionParams>& enc,
                                                bool digitalTwin, bool individualProcess,
                                                const std::string& signingProcessID, bool sendEmail);
Result<void> EditSignatureRequest(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                  const std::string& signatureRequestID, const IdentityData& data);
Result<void> SendReminder(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                          const std::string& signatureRequestID, const std::string& message);
Result<void> AddFiles(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                      const std::string& signatureRequestID, const std::vector<NewSignatureRequestFile>& files);
Result<void> DeleteAllSignatureRequests(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                        const std::string& fileID, const std::string& note);
Result<void> DeleteSignatureRequests(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                     const std::string& fileID, const std::string& signerUID, const std::string& note);
Result<std::vector<SignatureRequestResponse>> ListSignatureRequests(const PlatformHTTP& h, std::string_view base,
                                                                    const Context& ctx, const std::string& fileID);
Result<SignatureRequestResponse> GetSignatureRequest(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                     const std::string& signatureRequestID);
Result<std::vector<Comment>> GetSRComments(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                           const std::string& signatureRequestID);
Result<std::vector<Comment>> GetComments(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                         const std::string& signingProcessID);

// ---- signing processes, identities, QES ----

Result<SigningProcessResponse> CreateSigningProcess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                    const CreateSigningProcessRequest& req);
// The query of a listing ("" when no option is set).
std::string SigningProcessQuery(const ListSigningProcessParams& params);
Result<SigningProcessListResponse> ListSigningProcesses(const PlatformHTTP& h, std::string_view base,
                                                        const Context& ctx, const ListSigningProcessParams& params);
Result<SigningProcessResponse> GetSigningProcess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                 const std::string& signingProcessID);
Result<void> CancelSigningProcess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                  const std::string& signingProcessID, const std::string& note);
Result<Identity> VerifyIdentity(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                const Identity& identity);
Result<Identity> GetIdentity(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                             const std::string& identityID);
Result<ByteStreamPtr> DownloadEvidence(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                       const std::string& identityID);
Result<StatusForSigningResponses> CheckQES(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                           const CheckQESRequest& req);

// ---- ePrescriptions, COVID signing ----

struct ERxBases {
  std::string_view main, partner, destination;
};
Result<PrescriptionSignature> SignERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                      const std::string& hash, const std::string& prescriptionID);
Result<std::vector<PublicKey>> FetchERxKeys(const PlatformHTTP& h, const ERxBases& b, const Context& ctx);
Result<std::vector<std::string>> FetchERxRootSigningCertificate(const PlatformHTTP& h, const ERxBases& b,
                                                                const Context& ctx);
Result<PrescriptionDetail> FetchPrescriptionDetail(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                                   const std::string& prescriptionID);
Result<void> RevokeERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx, const std::string& prescriptionID,
                       const std::string& prescriptionVersion, bool mainAPI);
Result<void> CancelERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                       const std::string& prescriptionVersion, const std::string& prescriptionID,
                       const std::string& eventID, bool mainAPI);
Result<void> DispenseERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                         const std::string& prescriptionID, const std::string& prescriptionVersion,
                         const std::optional<Dispenses>& dispenses, bool force);
Result<void> LockERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx, const std::string& prescriptionID,
                     const std::string& prescriptionVersion, const std::string& reason, bool unlock);
Result<CovidSignature> SignCovid(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                 const std::string& apiKey, const std::string& hash,
                                 const std::string& certificateType, const std::string& certificateID);

// ---- shared by these calls ----

// One call of the shared shape: refresh the trace, send (the status rule applies), and hand
// back the reply. Extra headers are set after the body's "Content-Type".
Result<net::Response> Call(const net::Client& client, const Context& ctx, std::string method, std::string url,
                            const std::optional<std::string>& body, const net::Headers& extra = {});

}  // namespace tess::cli::api::detail
