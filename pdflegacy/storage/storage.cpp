/*
 * Stores encrypted document parts through one Service interface with two drivers. The embedded
 * driver makes a single platform call and returns the id it gets. The external driver settles the
 * id, takes a document lock and PUTs the bytes with the lock's token, stopping at the first
 * failure. Its HTTP client goes through NewStoreTransport, which adds the tracing headers and the
 * user agent to each request.
 */
#include "pdflegacy/storage/storage.hpp"

#include <fmt/format.h>

#include "net/url.hpp"
#include "pdf/storage/storage.hpp"
#include "servicekit/tracing.hpp"

namespace tess::pdflegacy::storage {

namespace tracing = servicekit::tracing::legacy;

namespace {

// The legacy module's build version text; empty in this system.
constexpr std::string_view kModuleVersion = "";

class embeddedDriver final : public Service {
 public:
  explicit embeddedDriver(api::ClientPtr apiClient) : apiClient_(std::move(apiClient)) {}

  // The store, key hash, version and document id are unused, so passing an existing id still
  // yields whatever id the platform returns.
  Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore&, std::string_view content,
                                    std::string_view, std::string_view, std::string_view) const override {
    return apiClient_->StoragePut(ctx, std::string(content));
  }

 private:
  api::ClientPtr apiClient_;
};

class externalDriver final : public Service {
 public:
  externalDriver(api::ClientPtr apiClient, ExternalDriverOptions opts)
      : httpClient_(NewStoreTransport(opts.transport), net::ClientOptions{.timeout = opts.timeout}),
        apiClient_(std::move(apiClient)),
        random_(opts.random != nullptr ? opts.random : &SecureRandom()) {}

  Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store, std::string_view content,
                                    std::string_view keyHash, std::string_view version,
                                    std::string_view documentID) const override {
    std::string id(documentID);
    if (id.empty()) {
      // Only an empty id draws on the random source; a given id is kept as it is.
      auto fresh = pdf::storage::newDocumentID(*random_);
      if (!fresh) return fail(fresh.error());
      id = std::move(*fresh);
    }
    // One escaped segment: an id with "/" or a dot segment cannot reach another document.
    auto segment = net::PathSegment(id, "document id");
    // Checked before the lock is requested, so a refused id leaves no lock behind.
    if (!segment) return fail(segment.error());
    // The lock call takes the plain id, while the URL takes the escaped segment. The upload needs
    // this lock's token, so the order is fixed.
    auto lock = apiClient_->AcquireDocumentLock(ctx, id);
    if (!lock) return fail(lock.error());
    if (auto r = upload(ctx, store.StoreBaseUrl + "/document/" + *segment, content, keyHash, version,
                        lock->AccessToken);
        !r)
      return fail(r.error());
    // The unescaped id goes back, so the caller can pass it in again for a further part of the
    // same document.
    return id;
  }

 private:
  Result<void> upload(const Context& ctx, const std::string& url, std::string_view content, std::string_view keyHash,
                      std::string_view version, const std::string& token) const {
    auto traced = tracing::UpdateTraceContext(ctx);
    if (!traced) return fail(traced.error());
    net::Request req;
    // The transport reads the trace data from req.ctx, so the updated context has to go in here
    // and not the caller's.
    req.ctx = *traced;
    req.method = "PUT";
    req.url = url;
    req.body = std::string(content);
    req.headers.Set("Content-Type", "application/octet-stream");
    req.headers.Set("Tslm-Enc-Key-Hash", std::string(keyHash));
    req.headers.Set("Authorization", "Bearer " + token);
    req.headers.Set("If-Match", std::string(version));
    auto resp = httpClient_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    if (resp->status < 400) return {};
    // A 412 for a version that differs, for example, is reported together with the server's body
    // text.
    return fail(fmt::format("error response from the server status: {}, body: {}", resp->status, resp->body));
  }

  net::Client httpClient_;
  api::ClientPtr apiClient_;
  const Random* random_;
};

}  // namespace

// The callback takes the context from the request it is given, so one transport can serve calls
// with different traces.
std::shared_ptr<const net::Transport> NewStoreTransport(std::shared_ptr<const net::Transport> next) {
  return net::NewHeaderTransport(
      [](net::Request& req) -> Result<void> {
        tracing::InjectTracingHeaders(req.ctx, req.headers);
        req.headers.Set("User-Agent", StoreUserAgent());
        return {};
      },
      next ? std::move(next) : net::DefaultTransport());
}

std::string StoreUserAgent() {
  return fmt::format("tessellarium-cli/{}", kModuleVersion.empty() ? std::string_view("unknown") : kModuleVersion);
}

ServicePtr NewEmbeddedDriver(api::ClientPtr apiClient) { return std::make_shared<embeddedDriver>(std::move(apiClient)); }

ServicePtr NewExternalDriver(api::ClientPtr apiClient, ExternalDriverOptions opts) {
  return std::make_shared<externalDriver>(std::move(apiClient), opts);
}

}  // namespace tess::pdflegacy::storage
