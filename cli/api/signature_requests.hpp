#pragma once
// The signature-request calls of the platform API client (creation batch, edits, reminders,
// added documents, cancellation, listing, reading, comments), as functions over its HTTP
// clients (the client's operations forward
// to them). `base` is the base URL the call goes to; identifiers become single path segments
// and empty ones are refused before anything is sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client_impl.hpp"
#include "cli/api/signature_request_records.hpp"

namespace tess::cli::api::detail {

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

}  // namespace tess::cli::api::detail
