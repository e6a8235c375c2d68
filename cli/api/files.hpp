#pragma once
// The file, registration, claim, stored-document and short-link calls of the platform API
// client, as functions over its HTTP clients (the client's operations forward to them).
// Identifiers become single path segments; empty ones are refused before anything is sent.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client.hpp"
#include "cli/api/client_impl.hpp"
#include "cli/api/file_records.hpp"

namespace tess::cli::api::detail {

Result<pdf::model::File> File(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                              const std::string& fileID);
Result<std::vector<Identity>> GetFileIdentities(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                const std::string& fileID);
Result<void> CreateFile(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                        const std::vector<CreateFileParams>& params);

// The query of a registration: "digital_twin" and "scope" always, "retrospective" only when set,
// the texts only when not empty; keys in lexicographic order, values escaped as form values.
std::string RegisterQuery(const RegisterRequest& req);
Result<pdf::model::RegisterResponse> Register(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                              const RegisterRequest& req);
Result<void> Revoke(const PlatformHTTP& h, std::string_view base, const Context& ctx, const pdf::model::File& file);
Result<pdf::model::SolicitationResponse> Solicitation(const PlatformHTTP& h, std::string_view base,
                                                      const Context& ctx, const std::string& requestID);
Result<void> DeleteFileAccess(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                              const std::string& fileID);
Result<Claim> GetClaim(const PlatformHTTP& h, std::string_view base, const Context& ctx, const std::string& claimID);
Result<std::vector<ClaimMetadata>> GetClaimMetadata(const PlatformHTTP& h, std::string_view base, const Context& ctx);

// A stored document by its full URL, without the platform's authorization. The metadata are the
// "Tslm-" reply headers, keyed by the rest of the name in lower case (first value of each).
Result<Client::FetchedDocument> FetchDocument(const PlatformHTTP& h, const Context& ctx, const std::string& url);

// The document address a short link stands for (its redirect's "file" parameter, with the
// link's fragment when the address has none), or the URL unchanged when it is no short link.
Result<std::string> TryResolveShortenedURL(const PlatformHTTP& h, const Context& ctx, const std::string& url);

// Whether the short-link service holds the id: 404 means free; a 2xx or a redirect (the link's
// own answer, not followed) means taken; any other answer is an error, so a caller never takes
// an unreachable service for an answer.
Result<bool> ShortenerExists(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                             const std::string& archiveID);

}  // namespace tess::cli::api::detail
