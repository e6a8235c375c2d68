/*
 * Sends the HTTP calls of the legacy service: locking a stored document, fetching and storing
 * content, signing and its status, and short links. NewClient builds one transport that adds the
 * common headers and puts two clients on it, one that follows redirects and one that does not. A
 * fetch uses both: TryResolveShortenedURL reads the Location header through the second, then
 * FetchDocument downloads through the first. The credential scope made from the base URL is used
 * by the transport, the connect policies and the storage check alike.
 */
#include "pdflegacy/api/client.hpp"

#include <cctype>

#include <fmt/format.h>

#include "net/credentials.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "servicekit/tracing.hpp"

namespace tess::pdflegacy::api {

namespace tracing = servicekit::tracing::legacy;
using errors::statusCodeToError;

// An empty version gives "unknown", so the header does not end in a bare slash.
std::string LegacyUserAgent(std::string_view version) {
  return fmt::format("tessellarium-wasm/{}", version.empty() ? std::string_view("unknown") : version);
}

namespace {

// The legacy module's build version text; empty in this system.
constexpr std::string_view kModuleVersion = "";

// Wraps next in a transport that fills in headers on each request passing through. The lambda
// takes over authHeader and scope, so it does not depend on this call's arguments staying alive.
std::shared_ptr<const net::Transport> addHeaderTransport(std::string authHeader, net::CredentialScope scope,
                                                          std::shared_ptr<const net::Transport> next) {
  return net::NewHeaderTransport(
      [authHeader = std::move(authHeader), scope = std::move(scope)](net::Request& req) -> Result<void> {
        tracing::InjectTracingHeaders(req.ctx, req.headers);
        req.headers.Set("User-Agent", LegacyUserAgent(kModuleVersion));
        // Adds the client's authorization only when the request has none yet, there is a value to
        // send, and the target is in scope or platform storage. The first test preserves the key
        // hash set by FetchDocument; the last keeps the value from being added for other hosts.
        if (req.headers.Get("Authorization").empty() && !authHeader.empty() &&
            (scope.Allows(req.url) || net::IsPlatformStorageURL(req.url)))
          req.headers.Set("Authorization", authHeader);
        return {};
      },
      std::move(next));
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, and a char above 0x7F can be
  // negative, hence the cast.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == lower(std::string(prefix));
}

// Keeps no state between calls: the methods are const and the members are set once in the
// constructor. A failed send or an error status comes back as a failed Result.
class defaultClient final : public Client {
 public:
  defaultClient(std::string baseURL, net::CredentialScope scope, net::Client client, net::Client noRedirectClient)
      : baseURL_(std::move(baseURL)),
        scope_(std::move(scope)),
        client_(std::move(client)),
        noRedirectClient_(std::move(noRedirectClient)) {}

  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, const std::string& storageID) const override {
    // The id becomes part of the path, so one that net::PathSegment refuses ends the call before a
    // request is built.
    auto id = net::PathSegment(storageID, "storage id");
    if (!id) return fail(id.error());
    net::Request req;
    req.ctx = ctx;
    req.method = "POST";
    req.url = fmt::format("{}/lock/storage/{}/write", baseURL_, *id);
    auto resp = client_.Do(req);
    if (!resp) return fail(resp.error());
    if (auto e = statusCodeToError(ctx, *resp)) return fail(*e);
    return json::Unmarshal<model::AcquireLockResponse>(resp->body);
  }

  Result<Download> FetchDocument(const Context& ctx, const std::string& url, const std::string& keyHash) const override {
    // Comes first because the connect policy and the choice of authorization below must be judged
    // on the real address, not on the short link.
    auto resolved = TryResolveShortenedURL(ctx, url);
    if (!resolved) return fail(resolved.error());
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    net::Request req;
    req.ctx = *rctx;
    req.url = *resolved;
    // A link of the caller's connects only where the caller may make this machine connect.
    req.connectPolicy = net::RequestURLPolicy(*rctx, scope_, *resolved);
    // An outside document store learns the key hash; the platform's own storage gets the
    // client's authorization from the transport instead.
    if (!platformStorage(*resolved)) req.headers.Set("Authorization", keyHash);
    auto resp = client_.Do(req);
    if (!resp) return fail(resp.error());
    if (auto e = statusCodeToError(*rctx, *resp)) return fail(*e);
    Download out;
    out.body = std::move(resp->body);
    for (const auto& [name, value] : resp->headers.All()) {
      // The prefix is matched without regard to case and then cut off: TSLM-File-Name is stored
      // under "file-name".
      if (name.size() < 5 || !startsWithFold(name, "Tslm-")) continue;
      std::string key = lower(name.substr(5));
      // When two headers fold to the same key, try_emplace keeps the first.
      out.metadata.try_emplace(key, value);
    }
    return out;
  }

  Result<model::FileSignResponse> FileSign(const Context& ctx, const std::vector<model::FileSignRequest>& requests,
                                           const model::LegalWeight& legalWeight,
                                           const model::Jurisdiction& jurisdiction) const override {
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    std::map<std::string, std::string> query;
    // An empty value is left out altogether, so the query carries no blank parameter.
    if (!legalWeight.empty()) query["legal_weight"] = legalWeight;
    if (!jurisdiction.empty()) query["jurisdiction"] = jurisdiction;
    // Begins as an array, so an empty list of requests is still sent as an array.
    json::Json body = json::Json::array();
    for (const auto& r : requests) body.push_back(json::ToJson(r));
    net::Request req;
    req.ctx = *rctx;
    req.method = "POST";
    req.url = fmt::format("{}/file/sign?{}", baseURL_, net::EncodeQuery(query));
    req.headers.Set("Content-Type", "application/json");
    req.body = json::Marshal(body) + "\n";
    return signAnswer(*rctx, req);
  }

  Result<model::FileSignResponse> FileStatus(const Context& ctx, const std::string& requestID) const override {
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto id = net::PathSegment(requestID, "request id");
    if (!id) return fail(id.error());
    net::Request req;
    req.ctx = *rctx;
    req.url = fmt::format("{}/file/sign/{}", baseURL_, *id);
    return signAnswer(*rctx, req);
  }

  std::string GetApiBase() const override { return baseURL_; }

  Result<void> ShortenerPut(const Context& ctx, const std::string& identifier, const std::string& fileURL) const override {
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    net::Request req;
    req.ctx = *rctx;
    req.method = "POST";
    req.url = baseURL_ + "/shortener";
    req.headers.Set("Content-Type", "application/json");
    req.body = json::Marshal(json::ToJson(model::ShortenerRequest{identifier, fileURL})) + "\n";
    auto resp = client_.Do(req);
    if (!resp) return fail(resp.error());
    // Stricter than the other calls: only 200 is a success, and a 201 would be reported as an
    // error. The body is not read.
    if (resp->status != 200) return fail(fmt::format("unexpected status code {}", resp->status));
    return {};
  }

  Result<std::string> StoragePut(const Context& ctx, std::string content) const override {
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    net::Request req;
    req.ctx = *rctx;
    req.method = "POST";
    req.url = baseURL_ + "/storage";
    req.headers.Set("Content-Type", "application/octet-stream");
    // content is taken by value and moved on, which saves copying a large document again.
    req.body = std::move(content);
    auto resp = client_.Do(req);
    if (!resp) return fail(resp.error());
    if (auto e = statusCodeToError(*rctx, *resp)) return fail(*e);
    // The answer is a JSON string, so it is decoded rather than returned with its quotes.
    return json::Unmarshal<std::string>(resp->body);
  }

  // Requests the link without following redirects and takes the real address from the "file"
  // parameter in the query of the Location header. A link that is not a short one comes back
  // unchanged, so callers can pass any link through here.
  Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& link) const override {
    auto rctx = tracing::UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    // Only a check: the parsed result is dropped, and a malformed link fails before anything is
    // sent.
    if (auto u = net::ParseURL(link); !u) return fail(u.error());
    net::Request req;
    req.ctx = *rctx;
    req.url = link;
    req.connectPolicy = net::RequestURLPolicy(*rctx, scope_, link);
    auto resp = noRedirectClient_.Do(req);
    if (!resp) return fail(resp.error());
    const std::string location = resp->headers.Get("Location");
    // Without a Location the link is taken as a direct one, even on a status such as 403, which
    // the later fetch can report. 404 and the 5xx codes go on to statusCodeToError instead.
    if (location.empty() && resp->status < 500 && resp->status != 404) return link;
    if (auto e = statusCodeToError(*rctx, *resp)) return fail(*e);
    auto target = net::URL::Parse(location);
    if (!target) return fail(target.error());
    auto query = net::ParseQuery(target->RawQuery);
    auto it = query.values.find("file");
    // The parameter must be present and its first value must not be empty; with file=a&file=b the
    // answer is a. Otherwise the link itself is returned, and the client that follows redirects
    // can go through it.
    if (it != query.values.end() && !it->second.empty() && !it->second.front().empty()) return it->second.front();
    return link;
  }

 private:
  // The platform's own storage: under the platform's service domain, or on the API's own origin,
  // with a path under "/storage". Decided by origin, never by a text the link merely contains.
  bool platformStorage(const std::string& url) const {
    if (net::IsPlatformStorageURL(url)) return true;
    if (!scope_.Allows(url)) return false;
    auto parts = net::ParseURL(url);
    // Accepts the exact path or one with a slash after it; a plain prefix test would also accept
    // /storage-old.
    return parts && (parts->path == "/storage" || parts->path.starts_with("/storage/"));
  }

  // The common last step of FileSign and FileStatus, which receive the same kind of answer.
  Result<model::FileSignResponse> signAnswer(const Context& rctx, const net::Request& req) const {
    auto resp = client_.Do(req);
    if (!resp) return fail(resp.error());
    if (auto e = statusCodeToError(rctx, *resp)) return fail(*e);
    return json::Unmarshal<model::FileSignResponse>(resp->body);
  }

  std::string baseURL_;
  net::CredentialScope scope_;
  net::Client client_;
  // Separate from client_ because following a redirect would hide the Location header that
  // TryResolveShortenedURL has to read.
  net::Client noRedirectClient_;
};

}  // namespace

ClientPtr NewClient(std::string baseURL, std::string authValue, ClientOptions opts) {
  // Has to be built before baseURL is moved away in the last statement. The transport receives a
  // copy of the scope, and the original then goes to the client.
  net::CredentialScope scope({baseURL});
  auto transport = addHeaderTransport(std::move(authValue), scope, opts.transport);
  net::Client follow(transport, {.timeout = opts.timeout, .followRedirects = true, .maxRedirects = 10});
  // Uses the same transport as the client above, so the header rules are the same for both.
  net::Client noFollow(transport, {.timeout = opts.timeout, .followRedirects = false, .maxRedirects = 0});
  return std::make_shared<defaultClient>(std::move(baseURL), std::move(scope), std::move(follow), std::move(noFollow));
}

}  // namespace tess::pdflegacy::api
