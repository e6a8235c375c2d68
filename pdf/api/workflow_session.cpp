/*
 * Wraps a default client built for the session's URL and replaces signing, polling and the
 * handling of a failed signature lookup; the other calls are forwarded. Sign requests and status
 * reads use a second HTTP client of its own and share one address, the session URL plus
 * "/signature", by POST and GET. Both answers decode to sessionResponse and pass through fromStep,
 * and polling hands the status read to the shared loop in pollSignatureResponse. The client stores
 * nothing about a request between calls: the caller carries the sign reply over to polling.
 */
#include "pdf/api/workflow_session.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "net/credentials.hpp"
#include "pdf/api/sign.hpp"
#include "platform/transport/support.hpp"
#include "platform/transport/transport.hpp"
#include "pdf/authentication/keycloak.hpp"

namespace tess::pdf::api {

using namespace platform::transport;


namespace {

// Takes over the step's state alone. The status inside Response is not used, SignURL stays unset,
// and signatures are left for the caller to add.
model::FileSignResponse fromStep(const sessionResponse& s) {
  model::FileSignResponse r;
  r.RequestID = s.Step.State.RequestID;
  r.Status = s.Step.State.Status;
  r.ConsentURL = s.Step.State.ConsentURL;
  return r;
}

class workflowSessionClient final : public Client {
 public:
  // Members are initialised in declaration order, so defaultClient_ copies the arguments before
  // the later initialisers move from them. It comes from newAPIClient because NewClient would pick
  // a session client again for this URL and never finish.
  workflowSessionClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader, ClientOptions options)
      : defaultClient_(newAPIClient(keycloak, baseURL, authHeader, options)),
        sessionBaseURL_(std::move(baseURL)),
        keycloak_(std::move(keycloak)),
        options_(options) {
    platform::transport::TransportOptions opts;
    // Reads the member, since baseURL has already been moved from.
    opts.scope = net::CredentialScope({sessionBaseURL_});
    // Without a Keycloak client no exchange is set. With one, the lambda holds its own copy of the
    // pointer instead of this, so the transport does not depend on the wrapper's address.
    if (keycloak_) {
      auto kc = keycloak_;
      opts.exchange = [kc](const Context& ctx, std::string_view user, std::string_view password) {
        return kc->JWTAccessToken(ctx, user, password);
      };
    }
    // The last use of authHeader, which may therefore be moved; the default client got its copy in
    // the initialiser list. These limits, 20 s and ten redirects, apply to the session's signature
    // calls made here, not to forwarded ones.
    httpClient_ = net::Client(platform::transport::NewTessellariumTransport(platform::transport::CurrentUserAgent(), std::move(authHeader), opts),
                               {.timeout = std::chrono::seconds(20), .followRedirects = true, .maxRedirects = 10});
  }

  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, const std::string& bucket,
                                                         const std::string& documentID, bool skipLock) const override {
    return defaultClient_->AcquireDocumentLock(ctx, bucket, documentID, skipLock);
  }
  Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& documentURL,
                                        const std::string& keyHash) const override {
    return defaultClient_->FetchDocument(ctx, documentURL, keyHash);
  }
  std::string GetApiBase() const override { return defaultClient_->GetApiBase(); }
  Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx,
                                                              const std::string& id) const override {
    return defaultClient_->GetSignatureRequest(ctx, id);
  }
  Result<std::vector<model::SignatureRequestResponse>> ListFileSignatureRequests(
      const Context& ctx, const std::string& fileID) const override {
    return defaultClient_->ListFileSignatureRequests(ctx, fileID);
  }
  Result<void> ShortenerPut(const Context& ctx, const std::string& identifier,
                            const std::string& fileURL) const override {
    return defaultClient_->ShortenerPut(ctx, identifier, fileURL);
  }
  Result<std::string> StoragePut(const Context& ctx, net::BodyReader body,
                                 std::optional<std::int64_t> length) const override {
    return defaultClient_->StoragePut(ctx, std::move(body), length);
  }
  Result<std::string> TryResolveShortenedDocumentURL(const Context& ctx, const std::string& url) const override {
    return defaultClient_->TryResolveShortenedDocumentURL(ctx, url);
  }
  Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& url) const override {
    return defaultClient_->TryResolveShortenedURL(ctx, url);
  }
  Result<model::User> User(const Context& ctx) const override { return defaultClient_->User(ctx); }
  // Leaves this client as it is and builds a new one. Going through NewClient with the same
  // session URL yields a session client again, with the same Keycloak client and options, clock
  // included.
  std::shared_ptr<const Client> WithAuthToken(const std::string& authValue) const override {
    return NewClient(keycloak_, defaultClient_->GetApiBase(), authValue, options_);
  }

  // Lets the default client do the lookup and then reinterprets its failure. A caller cannot tell
  // the 400 from a lookup that found nothing, except by the warning in the log.
  Result<model::GetSignaturesResponse> GetFilesSignatures(const Context& ctx,
                                                          const std::vector<std::string>& fileIDs) const override {
    auto r = defaultClient_->GetFilesSignatures(ctx, fileIDs);
    if (r) return r;
    // An error that carries no ApiError has no status to compare and stays a failure, like any
    // status other than 400.
    if (auto api = platform::errors::GetApiError(r.error()); api && api->StatusCode == 400) {
      json::Json ids = json::Json::array();
      for (const auto& id : fileIDs) ids.push_back(id);
      Log(Level::Warn, ctx, "Workflow session returned no signatures for the given file IDs.",
          {{"response", r.error()}, {"file_ids", ids}});
      return model::GetSignaturesResponse{};
    }
    Log(Level::Error, ctx, "Workflow session returned an error.", {{"error", r.error()}});
    return r;
  }

  // Registers the documents with the session and returns its first state. The options parameter is
  // unnamed because nothing of it is sent.
  Result<model::FileSignResponse> FileSignRequest(const Context& ctx, const std::vector<model::FileSignRequest>& requests,
                                                  const FileSignRequestOptions&) const override {
    // The updated context serves the request, the log lines and the status error alike, so they
    // share one trace.
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    std::vector<postSignatureRequest> body;
    body.reserve(requests.size());
    for (const auto& r : requests) {
      // Declared inside the loop so that a document without a SHA-512 cannot inherit the digest of
      // the one before it.
      std::string sha512;
      for (const auto& h : r.Hashes) {
        // Hashes of Keccak256, SHA-512 and SHA-256 give two warnings and the middle value. If
        // several are SHA-512, the last one wins.
        if (h.Algorithm == model::HashAlgorithmSHA512) {
          sha512 = h.Value;
        } else {
          Log(Level::Warn, *rctx, "unsupported Hash Algorithm", {{"hash_algorithm", h.Algorithm}});
        }
      }
      // Also applies when a listed SHA-512 has an empty value. Hash goes out as it is, without a
      // check that it is a SHA-512 digest.
      if (sha512.empty()) sha512 = r.Hash;
      body.push_back({sha512, r.Name, r.URL});
    }
    net::Request req;
    req.ctx = *rctx;
    req.method = "POST";
    req.url = sessionBaseURL_ + "/signature";
    req.body = json::Marshal(json::ToJson(body));
    req.headers.Set("Content-Type", "application/json");
    auto resp = httpClient_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    // The status is checked before decoding, so an error body is not parsed as a session state.
    if (auto e = DocumentStatusCodeToError(*rctx, *resp, sessionBaseURL_ + "/signature")) return fail(*e);
    auto decoded = json::Unmarshal<sessionResponse>(resp->body);
    if (!decoded) {
      Log(Level::Error, *rctx, "unable to register document", {{"error", decoded.error()}});
      return fail(decoded.error());
    }
    return fromStep(*decoded);
  }

  // Runs the shared loop with this client's status read. options_.clock is dereferenced, so the
  // options must hold a clock that lives at least as long as the client.
  Result<model::FileSignResponse> PollSignatureResponse(const Context& ctx, const model::FileSignResponse& response,
                                                        const model::FileStatusHandler& handler) const override {
    StatusCall status = [this](const Context& c, const std::string& requestID) {
      return signatureResponse(c, requestID);
    };
    return pollSignatureResponse(ctx, *options_.clock, kPollPeriod, response, handler, status, sessionPolling());
  }

 private:
  // The session's current state; the session knows its request, so the id is not sent.
  Result<model::FileSignResponse> signatureResponse(const Context& ctx, const std::string&) const {
    // Sets no method and so relies on the default of net::Request, which the tests see arrive as
    // GET.
    net::Request req;
    req.ctx = ctx;
    req.url = sessionBaseURL_ + "/signature";
    auto resp = httpClient_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (auto e = DocumentStatusCodeToError(ctx, *resp, sessionBaseURL_ + "/signature")) return fail(*e);
    auto decoded = json::Unmarshal<sessionResponse>(resp->body);
    if (!decoded) return fail(decoded.error());
    model::FileSignResponse r = fromStep(*decoded);
    // The SHA-512 digest becomes the file hash of the result. Values are copied even when empty,
    // which is how the loop sees that a "success" is still incomplete.
    for (const auto& s : decoded->Response.Signatures) r.Signatures.push_back({s.Sha512, s.Value});
    return r;
  }

  // Must stay ahead of the members below: the constructor copies its arguments into this one first
  // and moves them afterwards.
  ClientPtr defaultClient_;
  std::string sessionBaseURL_;
  KeycloakClientPtr keycloak_;
  // Kept for the polling clock and for the clients that WithAuthToken builds.
  ClientOptions options_;
  net::Client httpClient_;
};

}  // namespace

// The way to the class from outside, as its anonymous namespace hides it from other sources.
ClientPtr newWorkflowSessionClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader,
                                   ClientOptions options) {
  return std::make_shared<workflowSessionClient>(std::move(keycloak), std::move(baseURL), std::move(authHeader),
                                                 options);
}

}  // namespace tess::pdf::api
