#pragma once
// The legacy document module's REST client.
//
// Requests go through the legacy header transport: "traceparent" from the legacy trace context,
// "User-Agent" "tessellarium-wasm/<version>" ("unknown" when the version is empty), and the
// authorization value when the request carries none and it goes to the platform (the base
// URL's origin or the platform's own storage); links elsewhere are fetched without it, and a
// redirect to another origin drops it. Every call but the lock call and GetApiBase refreshes the
// legacy trace context first.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "pdflegacy/model/model.hpp"

namespace tess::pdflegacy::api {

// What a download returns besides its bytes: the "Tslm-" headers, prefix removed, names
// lower-cased, first value each.
using Metadata = std::map<std::string, std::string>;

struct Download {
  std::string body;
  Metadata metadata;
};

class Client {
 public:
  virtual ~Client() = default;
  // POST <base>/lock/storage/<id>/write on the caller's context as it is (no trace refresh).
  virtual Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx,
                                                                 const std::string& storageID) const = 0;
  // GET of a document after resolving a short link. Outside the platform's own storage the key
  // hash is sent as "Authorization".
  virtual Result<Download> FetchDocument(const Context& ctx, const std::string& url, const std::string& keyHash) const = 0;
  // POST <base>/file/sign?[jurisdiction=..&][legal_weight=..] with the JSON array of requests.
  virtual Result<model::FileSignResponse> FileSign(const Context& ctx, const std::vector<model::FileSignRequest>& requests,
                                                   const model::LegalWeight& legalWeight,
                                                   const model::Jurisdiction& jurisdiction) const = 0;
  // GET <base>/file/sign/<request id>.
  virtual Result<model::FileSignResponse> FileStatus(const Context& ctx, const std::string& requestID) const = 0;
  virtual std::string GetApiBase() const = 0;
  // POST <base>/shortener; only 200 is success ("unexpected status code N").
  virtual Result<void> ShortenerPut(const Context& ctx, const std::string& identifier,
                                    const std::string& fileURL) const = 0;
  // POST <base>/storage with the bytes; the answer is the storage id as one JSON string.
  virtual Result<std::string> StoragePut(const Context& ctx, std::string content) const = 0;
  // The "file" parameter of a short link's redirect, or the link as given when it is no short
  // link (no "Location", a status below 500 and not 404).
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& link) const = 0;
};

using ClientPtr = std::shared_ptr<const Client>;

// "tessellarium-wasm/<version>", "unknown" for an empty version.
std::string LegacyUserAgent(std::string_view version = "");

struct ClientOptions {
  std::chrono::nanoseconds timeout = std::chrono::seconds(20);
  // The inner transport (the process default when empty).
  std::shared_ptr<const net::Transport> transport;
};

// Two HTTP clients over the legacy transport, one following redirects and one handing them
// back. Cannot fail and makes no request.
ClientPtr NewClient(std::string baseURL, std::string authValue, ClientOptions opts = {});

}  // namespace tess::pdflegacy::api
