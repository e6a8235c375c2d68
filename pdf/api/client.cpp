#include "pdf/api/client.hpp"

#include <regex>

#include <fmt/format.h>

#include "base/json.hpp"
#include "net/credentials.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "pdf/api/sign.hpp"
#include "platform/transport/support.hpp"
#include "platform/transport/transport.hpp"
#include "pdf/api/workflow_session.hpp"
#include "pdf/authentication/keycloak.hpp"
#include "net/url.hpp"

namespace tess::pdf::api {

using namespace platform::transport;


namespace {

const std::regex& workflowSessionPattern() {
  static const std::regex re("(/[^/]+)*/session/[^/]+");
  return re;
}

std::string joinIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out.push_back(',');
    out += net::QueryEscape(id);  // an id cannot add parameters to the query
  }
  return out;
}

class defaultClient final : public Client {
 public:
  defaultClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader, ClientOptions options)
      : baseURL_(std::move(baseURL)), platform_({baseURL_}), keycloak_(std::move(keycloak)),
        authHeader_(std::move(authHeader)), options_(options) {
    platform::transport::TransportOptions opts;
    opts.scope = platform_;
    if (keycloak_) {
      auto kc = keycloak_;
      opts.exchange = [kc](const Context& ctx, std::string_view user, std::string_view password) {
        return kc->JWTAccessToken(ctx, user, password);
      };
    }
    // One agent read for both transports.
    const std::string agent = platform::transport::CurrentUserAgent();
    auto t1 = platform::transport::NewTessellariumTransport(agent, authHeader_, opts);
    auto t2 = platform::transport::NewTessellariumTransport(agent, authHeader_, opts);
    client_ = net::Client(t1, {.timeout = std::chrono::seconds(60), .followRedirects = true, .maxRedirects = 10});
    noRedirectClient_ = net::Client(t2, {.timeout = std::chrono::seconds(60), .followRedirects = false, .maxRedirects = 0});
  }

  Result<model::User> User(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    return getJSON<model::User>(*rctx, baseURL_ + "/user");
  }

  Result<model::GetSignaturesResponse> GetFilesSignatures(const Context& ctx,
                                                          const std::vector<std::string>& fileIDs) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto resp = send(client_, *rctx, "GET", baseURL_ + "/signature?file_ids=" + joinIDs(fileIDs));
    if (!resp) return fail(resp.error());
    if (auto e = DocumentStatusCodeToError(*rctx, *resp, baseURL_ + "/signature")) {
      Log(Level::Error, *rctx, "Could not fetch files signatures.", {{"error", *e}});
      return fail(*e);
    }
    return json::Unmarshal<model::GetSignaturesResponse>(resp->body);
  }

  Result<std::vector<model::SignatureRequestResponse>> ListFileSignatureRequests(
      const Context& ctx, const std::string& fileID) const override {
    auto id = net::PathSegment(fileID, "file id");
    if (!id) return fail(id.error());
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    return getJSON<std::vector<model::SignatureRequestResponse>>(*rctx, fmt::format("{}/signature/{}/request", baseURL_, *id));
  }

  Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx,
                                                              const std::string& signatureRequestID) const override {
    auto id = net::PathSegment(signatureRequestID, "signature request id");
    if (!id) return fail(id.error());
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    return getJSON<model::SignatureRequestResponse>(*rctx, fmt::format("{}/signature/request/{}", baseURL_, *id));
  }

  Result<void> ShortenerPut(const Context& ctx, const std::string& identifier, const std::string& fileURL) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    net::Request req;
    req.ctx = *rctx;
    req.method = "POST";
    req.url = baseURL_ + "/shortener";
    req.body = json::Marshal(json::ToJson(model::ShortenerRequest{identifier, fileURL}));
    req.headers.Set("Content-Type", "application/json");
    if (keycloak_) {
      auto withToken = keycloak_->AddKeycloakHTTPHeader(*rctx, std::move(req));
      if (!withToken) return fail(withToken.error());
      req = std::move(*withToken);
    }
    auto resp = client_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (resp->status != 200) return fail(fmt::format("unexpected status code {}", resp->status));
    return {};
  }

  Result<std::string> StoragePut(const Context& ctx, net::BodyReader body,
                                 std::optional<std::int64_t> length) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    net::Request req;
    req.ctx = *rctx;
    req.method = "POST";
    req.url = baseURL_ + "/storage";
    req.bodyReader = std::move(body);
    req.bodyLength = length;
    req.headers.Set("Content-Type", "application/octet-stream");
    auto resp = client_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (auto e = DocumentStatusCodeToError(*rctx, *resp, baseURL_ + "/storage")) return fail(*e);
    return json::Unmarshal<std::string>(resp->body);
  }

  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, const std::string& bucket,
                                                         const std::string& documentID, bool skipLock) const override {
    auto b = net::PathSegment(bucket, "bucket");
    if (!b) return fail(b.error());
    auto d = net::PathSegment(documentID, "document id");
    if (!d) return fail(d.error());
    // The lock calls keep the caller's trace context as it is.
    net::Request req;
    req.ctx = ctx;
    req.method = "POST";
    req.url = fmt::format("{}/lock/{}/{}/write", baseURL_, *b, *d);
    if (skipLock) req.url += "?skipLock=true";
    if (keycloak_) {
      auto withToken = keycloak_->AddKeycloakHTTPHeader(ctx, req);
      if (withToken) {
        req = std::move(*withToken);
      } else {
        Log(Level::Info, ctx, "No auth token available");
      }
    }
    auto resp = client_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (auto e = DocumentStatusCodeToError(ctx, *resp, baseURL_ + "/lock")) return fail(*e);
    return json::Unmarshal<model::AcquireLockResponse>(resp->body);
  }

  Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& documentURL,
                                        const std::string& keyHash) const override {
    return fetchDocumentTry(ctx, documentURL, keyHash, 0);
  }

  Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& url) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    // The link comes from the caller: it connects where a link of the caller's may connect.
    auto resp = send(noRedirectClient_, *rctx, "GET", url, net::RequestURLPolicy(*rctx, platform_, url));
    if (!resp) return fail(resp.error());
    if (resp->status >= 404) {
      if (auto e = DocumentStatusCodeToError(*rctx, *resp, url)) return fail(*e);
    }
    std::string location = resp->headers.Get("Location");
    return location.empty() ? url : location;
  }

  Result<std::string> TryResolveShortenedDocumentURL(const Context& ctx, const std::string& url) const override {
    auto resolved = TryResolveShortenedURL(ctx, url);
    if (!resolved) return fail(resolved.error());
    // The short link's target may be a relative reference (a Location of "/view?file=...").
    auto u = net::URL::Parse(*resolved);
    if (!u) return fail(u.error());
    const auto q = net::ParseQuery(u->RawQuery).values;
    if (auto it = q.find("file"); it != q.end() && !it->second.empty() && !it->second.front().empty())
      return it->second.front();
    return url;
  }

  std::string GetApiBase() const override { return baseURL_; }

  std::shared_ptr<const Client> WithAuthToken(const std::string& authValue) const override {
    return NewClient(keycloak_, baseURL_, authValue, options_);
  }

  Result<model::FileSignResponse> FileSignRequest(const Context& ctx, const std::vector<model::FileSignRequest>& requests,
                                                  const FileSignRequestOptions& opts) const override {
    return fileSignRequest(ctx, client_, baseURL_, requests, opts);
  }
  Result<model::FileSignResponse> PollSignatureResponse(const Context& ctx, const model::FileSignResponse& response,
                                                        const model::FileStatusHandler& handler) const override {
    StatusCall status = [this](const Context& c, const std::string& requestID) {
      return fileStatus(c, client_, baseURL_, requestID);
    };
    return pollSignatureResponse(ctx, *options_.clock, kPollPeriod, response, handler, status, fileSignPolling());
  }

 private:
  Result<net::Response> send(const net::Client& c, const Context& rctx, std::string method, std::string url,
                             net::ConnectPolicy policy = nullptr) const {
    if (auto u = net::ParseURL(url); !u) return fail(u.error());
    net::Request req;
    req.ctx = rctx;
    req.method = std::move(method);
    req.url = std::move(url);
    req.connectPolicy = std::move(policy);
    return c.Do(std::move(req));
  }

  template <typename T>
  Result<T> getJSON(const Context& rctx, std::string url) const {
    auto resp = send(client_, rctx, "GET", url);
    if (!resp) return fail(resp.error());
    if (auto e = DocumentStatusCodeToError(rctx, *resp, url)) return fail(*e);
    return json::Unmarshal<T>(resp->body);
  }

  Result<FetchedDocument> fetchDocumentTry(const Context& ctx, const std::string& url, const std::string& keyHash,
                                           int attempts) const {
    if (attempts > 3) return fail("too many attempts");
    Log(Level::Debug, ctx, "Fetching document", {{"attempts", attempts}, {"url", net::RedactURL(url)}});
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto u = net::ParseURL(url);
    if (!u) return fail(u.error());
    std::string address = url;
    auto q = net::ParseQueryFirst(u->query);
    if (auto it = q.find("file"); it != q.end() && !it->second.empty()) address = it->second;
    if (auto a = net::ParseURL(address); !a) return fail(a.error());

    net::Request req;
    req.ctx = *rctx;
    req.url = address;
    // Each hop is decided on its own: a link of the caller's, or a redirect it leads to, connects
    // only where the caller may make this machine connect; the platform's own origins always.
    req.connectPolicy = net::RequestURLPolicy(*rctx, platform_, address);
    // The key hash is the archive's own check, not a platform credential: it goes as given to
    // any host but the platform's storage, where the client's authorization applies.
    if (!net::IsPlatformStorageURL(address)) req.headers.Set("Authorization", keyHash);
    auto resp = noRedirectClient_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (net::IsRedirectStatus(resp->status)) {
      auto next = net::ResolveReference(address, resp->headers.Get("Location"));
      if (!next) return fail(next.error());
      return fetchDocumentTry(*rctx, *next, keyHash, attempts + 1);
    }
    if (auto e = DocumentStatusCodeToError(*rctx, *resp, address)) return fail(*e);
    FetchedDocument doc;
    doc.bytes = std::move(resp->body);
    for (const auto& [name, value] : resp->headers.All()) {
      if (name.size() <= 5 || !net::EqualFold(std::string_view(name).substr(0, 5), "tslm-")) continue;
      std::string key = name.substr(5);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      doc.metadata.emplace(std::move(key), value);  // the first value of each header
    }
    return doc;
  }

  std::string baseURL_;
  net::CredentialScope platform_;  // the platform's own origins
  net::Client client_;
  net::Client noRedirectClient_;
  KeycloakClientPtr keycloak_;
  std::string authHeader_;
  ClientOptions options_;
};

}  // namespace

bool isWorkflowSessionBaseURL(std::string_view baseURL) {
  auto u = net::ParseURL(baseURL);
  if (!u) return false;
  return std::regex_search(u->path, workflowSessionPattern());
}

ClientPtr newAPIClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader, ClientOptions options) {
  return std::make_shared<defaultClient>(std::move(keycloak), std::move(baseURL), std::move(authHeader), options);
}

ClientPtr NewClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader, ClientOptions options) {
  if (isWorkflowSessionBaseURL(baseURL)) {
    return newWorkflowSessionClient(std::move(keycloak), std::move(baseURL), std::move(authHeader), options);
  }
  return newAPIClient(std::move(keycloak), std::move(baseURL), std::move(authHeader), options);
}

}  // namespace tess::pdf::api
