#pragma once
// The signing-process, identity, evidence and QES calls of the platform API client, as
// functions over its HTTP clients (the client's operations forward
// to them). `base` is the base URL the call goes to; identifiers become single path segments
// and empty ones are refused before anything is sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client_impl.hpp"
#include "cli/api/signing_process_records.hpp"
#include "cli/api/stream.hpp"
#include "cli/api/user_records.hpp"

namespace tess::cli::api::detail {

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

}  // namespace tess::cli::api::detail
