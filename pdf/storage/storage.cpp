/*
 * Stores a document through one of two drivers behind Service and returns the address to download
 * it from. The embedded driver streams the content to the API client and builds the address from
 * the id it gets back. The external driver takes or makes an id, buffers the body, acquires a lock
 * and sends a PUT carrying the lock's token. Content already in memory enters through the
 * base-class overload, which wraps it in a reader and forwards to the driver.
 */
#include "pdf/storage/storage.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "net/url.hpp"
#include "servicekit/tracing.hpp"

#ifndef TESS_MODULE_VERSION
// Left empty, this makes the user agent say "unknown".
#define TESS_MODULE_VERSION ""
#endif

namespace tess::pdf::storage {

// Wrapped into the error for a 409 answer, so a caller can tell a version clash from other
// failures.
const Err ErrVersionConflict = Err::marker("the stored document has another version");

namespace {

constexpr std::string_view kIDAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// newDocumentID indexes with six bits, 0 to 63, so a shorter alphabet would be read past its end.
static_assert(kIDAlphabet.size() == 64);
constexpr auto kExternalTimeout = std::chrono::seconds(240);

// The request's id, bucket and version are ignored, since the API assigns the id. The using line
// keeps the base's in-memory overload visible, which the override would otherwise hide.
class embeddedDriver final : public Service {
 public:
  explicit embeddedDriver(api::ClientPtr apiClient) : apiClient_(std::move(apiClient)) {}

  using Service::StoreDocument;
  Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store, Upload content,
                                    const StoreRequest&) const override {
    auto id = apiClient_->StoragePut(ctx, std::move(content.read), static_cast<std::int64_t>(content.size));
    if (!id) return fail(id.error());
    const std::string base =
        store.DownloadBaseUrl.empty() ? apiClient_->GetApiBase() + "/storage" : store.DownloadBaseUrl;
    return base + "/" + *id;
  }

 private:
  api::ClientPtr apiClient_;
};

// Writes "traceparent" and the store's user agent; adds no "Authorization" of its own.
class addHeaderTransport final : public net::Transport {
 public:
  explicit addHeaderTransport(std::shared_ptr<const net::Transport> next) : T_(std::move(next)) {}
  Result<net::Response> RoundTrip(const net::Request& req) const override {
    // The incoming request is const, so the headers are set on a copy.
    net::Request out = req;
    servicekit::tracing::InjectTracingHeaders(out.ctx, out.headers);
    out.headers.Set("User-Agent", StoreUserAgent());
    return T_->RoundTrip(out);
  }

 private:
  std::shared_ptr<const net::Transport> T_;
};

class externalDriver final : public Service {
 public:
  // Options left null select the default transport and random source. A random source given here
  // is kept as a bare pointer and must outlive the driver.
  externalDriver(api::ClientPtr apiClient, ExternalDriverOptions opts)
      : httpClient_(std::make_shared<addHeaderTransport>(opts.transport ? opts.transport : net::DefaultTransport()),
                    net::ClientOptions{.timeout = kExternalTimeout}),
        apiClient_(std::move(apiClient)),
        random_(opts.random != nullptr ? opts.random : &SecureRandom()) {}

  using Service::StoreDocument;
  Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store, Upload content,
                                    const StoreRequest& request) const override {
    std::string documentID(request.documentID);
    if (documentID.empty()) {
      auto id = newDocumentID(*random_);
      if (!id) return fail(id.error());
      documentID = std::move(*id);
    }
    // Even then AcquireDocumentLock is called, because its token authorises the upload.
    const bool skipLock = request.version.empty() || request.version == "0";
    const std::string bucket(request.bucket.empty() ? DefaultBucket : request.bucket);

    // The bucket and the id go into the path as single segments: a "/" or a dot segment in
    // either cannot reach another document.
    auto bucketSegment = net::PathSegment(bucket, "bucket");
    if (!bucketSegment) return fail(bucketSegment.error());
    auto idSegment = net::PathSegment(documentID, "document id");
    if (!idSegment) return fail(idSegment.error());

    // The body is sent whole, so that a redirect can send it again.
    std::string body;
    // The announced size only reserves memory; the reader decides how much is sent.
    body.reserve(content.size);
    std::array<char, 1 << 16> piece;
    for (;;) {
      auto n = content.read(piece);
      if (!n) return fail(n.error());
      // A read of 0 bytes means the end, so a reader must not return 0 while it still has data.
      if (*n == 0) break;
      body.append(piece.data(), *n);
    }

    // Locking comes after the segment checks and the full read, so a bad id or a failing reader
    // never takes a lock. It gets the raw bucket and id; only the URL uses the checked segments.
    auto lock = apiClient_->AcquireDocumentLock(ctx, bucket, documentID, skipLock);
    if (!lock) return fail(lock.error());

    const std::string path = "/bucket/" + *bucketSegment + "/document/" + *idSegment;
    std::string downloadURL = downloadBase(store) + path;
    std::string uploadURL = store.StoreBaseUrl + path;
    // Added after the download address was built, so the query never reaches the returned address.
    if (request.override) uploadURL += "?override=true";

    if (auto r = uploadDoc(ctx, uploadURL, request.keyHash, lock->AccessToken, std::move(body), request.version); !r)
      return fail(r.error());
    return downloadURL;
  }

 private:
  Result<void> uploadDoc(const Context& ctx, const std::string& uploadURL, std::string_view keyHash,
                         std::string_view lockToken, std::string content, std::string_view version) const {
    auto traced = servicekit::tracing::UpdateTraceContext(ctx);
    if (!traced) return fail(traced.error());
    net::Request req;
    req.method = "PUT";
    req.url = uploadURL;
    // addHeaderTransport later reads this context to write the tracing headers.
    req.ctx = *traced;
    req.body = std::move(content);
    req.headers.Set("Content-Type", "application/octet-stream");
    req.headers.Set("Tslm-Enc-Key-Hash", std::string(keyHash));
    req.headers.Set("Authorization", "Bearer " + std::string(lockToken));
    req.headers.Set("If-Match", std::string(version));
    auto resp = httpClient_.Do(std::move(req));
    if (!resp) return fail(resp.error());
    // Only 400 and above counts as a failure.
    if (resp->status < 400) return {};
    std::string answer = fmt::format("error response from the server status: {}, body: {}", resp->status, resp->body);
    // The message stays the same as for other statuses; the marker is what sets this case apart.
    if (resp->status == 409) return fail(Err::wrap(std::move(answer), ErrVersionConflict));
    return fail(std::move(answer));
  }

  net::Client httpClient_;
  api::ClientPtr apiClient_;
  const Random* random_;
};

}  // namespace

// The reader holds a view, not a copy, so the caller's bytes must stay alive and unchanged until
// the call returns.
Result<std::string> Service::StoreDocument(const Context& ctx, const model::DocumentStore& store,
                                           std::string_view content, const StoreRequest& request) const {
  std::size_t offset = 0;
  net::BodyReader read = [content, offset](std::span<char> buf) mutable -> Result<std::size_t> {
    // For 100000 bytes and a 65536-byte buffer the reads give 65536, 34464 and then 0, which ends
    // the loop in the driver.
    const std::size_t n = std::min(buf.size(), content.size() - offset);
    if (n > 0) std::memcpy(buf.data(), content.data() + offset, n);
    offset += n;
    return n;
  };
  return StoreDocument(ctx, store, Upload{.size = content.size(), .read = std::move(read)}, request);
}

std::string StoreUserAgent() {
  constexpr std::string_view version = TESS_MODULE_VERSION;
  return fmt::format("tessellarium-cli/{}", version.empty() ? std::string_view("unknown") : version);
}

// Each random byte yields one character: 193 & 63 is 1, which picks 'B'. A failing random source
// is returned as an error, so no weaker id is made.
Result<std::string> newDocumentID(const Random& random) {
  std::array<std::uint8_t, DocumentIDLength> bytes{};
  if (auto r = random.Fill(bytes); !r) return fail(r.error());
  std::string id(DocumentIDLength, '\0');
  // 64 symbols: six bits of each byte pick one without bias.
  for (std::size_t i = 0; i < DocumentIDLength; i++) id[i] = kIDAlphabet[bytes[i] & 63];
  return id;
}

// Gives the base that "/bucket/..." is appended to, falling back to the upload base when no
// download base is set. One trailing "/document" is cut, because the appended path has its own.
// With a slash after it, the suffix does not match and stays.
std::string downloadBase(const model::DocumentStore& store) {
  if (store.DownloadBaseUrl.empty()) return store.StoreBaseUrl;
  constexpr std::string_view suffix = "/document";
  std::string_view base = store.DownloadBaseUrl;
  if (base.ends_with(suffix)) base.remove_suffix(suffix.size());
  return std::string(base);
}

ServicePtr NewEmbeddedDriver(api::ClientPtr apiClient) { return std::make_shared<embeddedDriver>(std::move(apiClient)); }

ServicePtr NewExternalDriver(api::ClientPtr apiClient, ExternalDriverOptions opts) {
  return std::make_shared<externalDriver>(std::move(apiClient), opts);
}

}  // namespace tess::pdf::storage
