#pragma once
// The legacy archive storage drivers. Each puts one encrypted document part into a document
// store and returns the id it is stored under.
//
// The embedded driver uploads through the platform's own storage call and ignores the store's
// URLs. The external driver takes the platform's write lock on the document and PUTs the bytes
// to "<StoreBaseUrl>/document/<id>" with the lock token as bearer, the key hash in
// "Tslm-Enc-Key-Hash" and the expected version in "If-Match". It never releases the lock; the
// lock lapses on the platform. The store's user agent and the document ids are the current
// drivers' (pdf/storage); the user agent names the legacy module's version.

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "pdflegacy/api/client.hpp"
#include "pdflegacy/model/model.hpp"

namespace tess::pdflegacy::storage {

class Service {
 public:
  virtual ~Service() = default;
  // keyHash: "0x" and the Keccak-256 of the document key's hex text; version: the stored
  // document's expected version (sent as a precondition); documentID: "" for a new document.
  virtual Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store,
                                            std::string_view content, std::string_view keyHash,
                                            std::string_view version, std::string_view documentID) const = 0;
};
using ServicePtr = std::shared_ptr<const Service>;

ServicePtr NewEmbeddedDriver(api::ClientPtr apiClient);

struct ExternalDriverOptions {
  std::chrono::nanoseconds timeout = std::chrono::seconds(20);
  // The transport under the store's headers; the process default when empty.
  std::shared_ptr<const net::Transport> transport;
  // The source of new document ids; the secure one when null. Must outlive the driver.
  const Random* random = nullptr;
};
ServicePtr NewExternalDriver(api::ClientPtr apiClient, ExternalDriverOptions opts = {});

// "tessellarium-cli/<legacy module version>", "unknown" for the empty version.
std::string StoreUserAgent();

// Adds the legacy "traceparent" and "tessellarium-cli/<version>" as "User-Agent"; no
// "Authorization".
std::shared_ptr<const net::Transport> NewStoreTransport(std::shared_ptr<const net::Transport> next = nullptr);

}  // namespace tess::pdflegacy::storage
