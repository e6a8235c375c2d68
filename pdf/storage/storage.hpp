#pragma once
// Archive storage drivers: each puts one encrypted document or file into a document store and
// returns the URL under which it can be downloaded.
//
// The embedded driver uploads through the platform's own storage endpoint; it knows neither
// buckets, document ids, appending nor locks. The external driver uploads to the user's own
// document store: it takes a write lock on the document from the platform, then PUTs the bytes
// to "<StoreBaseUrl>/bucket/<bucket>/document/<id>" with the lock token as bearer, the archive
// key hash in "Tslm-Enc-Key-Hash" and the expected version in "If-Match".

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "pdf/api/client.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::storage {

inline constexpr std::string_view DefaultBucket = "storage";

// The store refused the upload because the document is no longer at the expected version (a
// 409 answer: someone stored another version meanwhile). The store's answer wraps it.
extern const Err ErrVersionConflict;
inline constexpr std::size_t DocumentIDLength = 24;

// One store operation's arguments.
struct StoreRequest {
  std::string_view keyHash{};   // the archive key hash, "0x" and 64 lowercase hex digits
  std::string_view version{};   // the version last seen; "" or "0" for a document that does not exist yet
  std::string_view bucket{};    // "" means "storage"
  std::string_view documentID{};  // "" means a new document
  bool override = false;        // replace the stored document instead of appending to it
};

// An encrypted body read piece by piece: its length and its reader.
struct Upload {
  std::size_t size = 0;
  net::BodyReader read;
};

class Service {
 public:
  virtual ~Service() = default;
  // Stores the encrypted content and returns its download URL.
  virtual Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store, Upload content,
                                            const StoreRequest& request) const = 0;
  // The same for content held whole.
  Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store, std::string_view content,
                                    const StoreRequest& request) const;
};
using ServicePtr = std::shared_ptr<const Service>;

ServicePtr NewEmbeddedDriver(api::ClientPtr apiClient);

struct ExternalDriverOptions {
  // The transport under the driver's own headers; the process default when empty.
  std::shared_ptr<const net::Transport> transport;
  // The source of new document ids; the secure one when null.
  const Random* random = nullptr;
};
ServicePtr NewExternalDriver(api::ClientPtr apiClient, ExternalDriverOptions opts = {});

// "tessellarium-cli/<module version>" ("unknown" when the version is empty): the external
// store's user agent.
std::string StoreUserAgent();

// A new document id: 24 symbols of letters, digits, "_" and "-".
Result<std::string> newDocumentID(const Random& random);

// The external store's download base: DownloadBaseUrl without a final "/document", or
// StoreBaseUrl when DownloadBaseUrl is empty.
std::string downloadBase(const model::DocumentStore& store);

}  // namespace tess::pdf::storage
