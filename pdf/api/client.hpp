#pragma once
// The document module's REST client: the caller's user record, the signatures and signature
// requests of files, encrypted documents into the platform's storage, archive short links,
// document write locks, document downloads (following redirects itself) and short-link
// resolution. Every request goes through the platform transport (transport.hpp).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::authentication {
class Client;
}

namespace tess::pdf::api {

// A downloaded document and its metadata (the "Tslm-" response headers, keys in lower case).
struct FetchedDocument {
  std::string bytes;
  std::map<std::string, std::string> metadata;
};

// The options of a sign request (sign.hpp): the query parameters "legal_weight", "jurisdiction",
// "failure_redirect" and "success_redirect", and the headers "Tessellarium-Signer-Token" and
// "Tessellarium-OTP-Reference". Every member may be empty.
struct FileSignRequestOptions {
  model::FidentityRedirectURLs FidentityRedirectURLs{};
  std::string Jurisdiction{};
  std::string LegalWeight{};
  std::string OTPReference{};
  std::string SignerToken{};

  // Replaces the request URL's query by the set options and adds the two headers when set.
  void writeToRequest(net::Request& req) const;
};

// What a client is built with beyond its credentials: the clock of the sign request's polling
// (its waits and its deadline). Tests give a FakeClock, which must outlive the client.
struct ClientOptions {
  const Clock* clock = &RealClock();
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, const std::string& bucket,
                                                                 const std::string& documentID,
                                                                 bool skipLock) const = 0;
  // keyHash goes out as "Authorization" (no scheme word) to any host but the platform's storage.
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& documentURL,
                                                const std::string& keyHash) const = 0;
  virtual Result<model::FileSignResponse> FileSignRequest(const Context& ctx,
                                                          const std::vector<model::FileSignRequest>& requests,
                                                          const FileSignRequestOptions& opts) const = 0;
  virtual std::string GetApiBase() const = 0;
  virtual Result<model::GetSignaturesResponse> GetFilesSignatures(const Context& ctx,
                                                                  const std::vector<std::string>& fileIDs) const = 0;
  virtual Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx,
                                                                      const std::string& signatureRequestID) const = 0;
  virtual Result<std::vector<model::SignatureRequestResponse>> ListFileSignatureRequests(
      const Context& ctx, const std::string& fileID) const = 0;
  virtual Result<model::FileSignResponse> PollSignatureResponse(const Context& ctx,
                                                                const model::FileSignResponse& response,
                                                                const model::FileStatusHandler& handler) const = 0;
  virtual Result<void> ShortenerPut(const Context& ctx, const std::string& identifier,
                                    const std::string& fileURL) const = 0;
  // The bytes come from `body` (length when known); the result is the stored object's id.
  virtual Result<std::string> StoragePut(const Context& ctx, net::BodyReader body,
                                         std::optional<std::int64_t> length = std::nullopt) const = 0;
  virtual Result<std::string> TryResolveShortenedDocumentURL(const Context& ctx, const std::string& url) const = 0;
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& url) const = 0;
  virtual Result<model::User> User(const Context& ctx) const = 0;
  virtual std::shared_ptr<const Client> WithAuthToken(const std::string& authValue) const = 0;
};

using ClientPtr = std::shared_ptr<const Client>;
using KeycloakClientPtr = std::shared_ptr<const authentication::Client>;

// A path with a segment "session" followed by a further non-empty segment, anywhere in it.
bool isWorkflowSessionBaseURL(std::string_view baseURL);

// The document client for baseURL with the authorization value (an API key, "Bearer " and a
// token, or "user|password" for the identity provider).
ClientPtr NewClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader,
                    ClientOptions options = {});
ClientPtr newAPIClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader,
                       ClientOptions options = {});

// The pause between two polls of a signing request.
inline constexpr std::chrono::seconds kPollPeriod{2};

}  // namespace tess::pdf::api
