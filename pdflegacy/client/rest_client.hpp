#pragma once
// The legacy document module's REST client, as far as the document write lock uses it: the
// lock request and the resolution of short links.
//
// Requests go through the legacy header transport: "traceparent" from the legacy trace context,
// "User-Agent" "tessellarium-wasm/<version>" ("unknown" when the version is empty), and the
// authorization value when the request carries none and it goes to the platform (the base
// URL's origin or the platform's own storage); links elsewhere are fetched without it.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdflegacy::client {

using AcquireLockResponse = pdf::model::AcquireLockResponse;

class Client {
 public:
  virtual ~Client() = default;
  // POST <base>/lock/storage/<id>/write on the caller's context as it is (no trace refresh).
  virtual Result<AcquireLockResponse> AcquireDocumentLock(const Context& ctx, const std::string& storageID) const = 0;
  // The "file" parameter of a short link's redirect, or the link as given when it is no short
  // link (no "Location", a status below 500 and not 404).
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, const std::string& link) const = 0;
  virtual std::string GetApiBase() const = 0;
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

}  // namespace tess::pdflegacy::client
