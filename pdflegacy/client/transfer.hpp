#pragma once
// The digital-archive transfer of the legacy module: fetching an archived document back (short
// link resolved, the "TSL" packet stream split, every chunk decrypted and joined) and storing a
// new document (with its short link) or an appendix, of which only the bytes after the old
// content are encrypted and uploaded.
//
// Archive link: "<origin>/<archive id>[/...]#<key>[#xor-b58]", the key as hex or padded
// base64 (URL-safe or standard; a store takes the standard form only), with "xor-b58" when the
// key is wrapped with a password.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdflegacy/api/client.hpp"
#include "pdflegacy/model/model.hpp"
#include "pdflegacy/storage/storage.hpp"

namespace tess::pdflegacy::client {

inline constexpr std::string_view CodeDocumentNotFound = "document_not_found";
inline constexpr std::string_view CodeAppendixStorageNotSupported = "appendix_storage_not_support";
inline constexpr std::string_view CodeDocumentPrefixMismatch = "document_prefix_mismatch";

// The "Tslm-" headers of a download, prefix removed and names lower-cased.
using DAMetadata = api::Metadata;

// How the transfer touches document bytes.
class DigitalArchivePdfProcessor {
 public:
  virtual ~DigitalArchivePdfProcessor() = default;
  virtual Result<std::string> Decrypt(std::string_view data, std::string_view keyHex, std::string_view password,
                                      std::string_view algorithm) const = 0;
  virtual Result<std::string> Encrypt(std::string_view data, std::string_view keyHex) const = 0;
  virtual Result<model::Hashes> Hash(std::string_view data) const = 0;
};

// The legacy cipher and the reader's whole-document hashes.
const DigitalArchivePdfProcessor& DefaultDigitalArchivePdfProcessor();

struct ArchiveLink {
  std::string archiveID;
  std::string key;                // the key text of the fragment
  std::string passwordAlgorithm;  // "" or e.g. "xor-b58"
};
// The first path segment and the fragment's parts. A link that does not parse is the
// "unknown_error" "Unable to parse uri"; one without a path segment has no archive id and fails
// likewise with "Archive link has no archive id".
Result<ArchiveLink> getDigitalArchiveId(const Context& ctx, const std::string& link);

// Hex, else padded URL-safe base64, else padded standard base64.
Result<std::string> decodeEncryptionKey(const Context& ctx, std::string_view key);

struct FetchedDocument {
  std::string content;
  DAMetadata metadata;
};

// processor: null for the default one.
Result<FetchedDocument> FetchDocument(const Context& ctx, const api::ClientPtr& client,
                                      const DigitalArchivePdfProcessor* processor, const std::string& link,
                                      const std::string& password);

// Stores `content` (previous: the archived content it extends, or none for a new document) and
// answers the new plaintext. driver: null to choose one (the external store when the store has
// a StoreBaseUrl, else the embedded storage, which takes no appendix).
Result<std::string> StoreDocument(const Context& ctx, const api::ClientPtr& client,
                                  const DigitalArchivePdfProcessor* processor, storage::ServicePtr driver,
                                  const model::DocumentStore& store, const std::optional<std::string>& previous,
                                  const std::string& content, const std::string& version, const std::string& link);

}  // namespace tess::pdflegacy::client
