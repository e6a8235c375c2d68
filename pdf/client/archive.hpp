#pragma once
// Moving documents in and out of the digital archive.
//
// Every archived document is encrypted in a document store; only the holder of the archive
// link, whose fragment carries the document key, can read it. FetchDocument downloads a
// document by its link, unpacks the packet stream in which the store returns appended content
// and decrypts each packet; StoreDocument stores a new document, appends the new tail of a
// document that grew, or overrides one that changed, and registers the short link of a new
// document; StoreFile stores any other file (signature-request attachments) under a given key.
//
// The document store recognises the holder of a key by the archive key hash (processor.hpp):
// downloads send it as "Authorization", uploads in "Tslm-Enc-Key-Hash". The link's fragment
// itself never leaves the machine.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/api/client.hpp"
#include "pdf/client/processor.hpp"
#include "pdf/model/model.hpp"
#include "pdf/storage/storage.hpp"

namespace tess::pdf::client {

// The "Tslm-" response headers of a download, prefix removed and names in lower case; "version"
// carries the stored document's version.
using DAMetadata = std::map<std::string, std::string>;

// Downloads the bytes at a document URL with a key hash; an api::Client serves as one.
using DocumentFetcher =
    std::function<Result<api::FetchedDocument>(const Context& ctx, const std::string& url, const std::string& keyHash)>;
DocumentFetcher FetcherOf(const api::Client& client);

struct ArchiveDocument {
  std::string content;  // the decrypted document
  DAMetadata metadata;
  // Set by a fetch compared with known bytes when the archived document is those very bytes;
  // `content` then stays empty.
  bool same = false;
};

inline constexpr std::string_view CodeDocumentNotFound = "document_not_found";
inline constexpr std::string_view CodeAppendixStorageNotSupported = "appendix_storage_not_support";
inline constexpr std::string_view CodeBucketStorageNotSupported = "bucket_storage_not_support";
inline constexpr std::string_view CodeStoreFileStorageNotSupported = "store_file_storage_not_support";
inline constexpr std::string_view CodeInvalidEncryptionKey = "invalid_encryption_key";

// Downloads, unpacks and decrypts the document of an archive link; the password unlocks a
// password-protected key. A processor that is not given means the default one.
// With `known`, the download is first compared with those bytes: when it decrypts to exactly
// them, the result is `same` without content, and no copy of the plaintext is made.
Result<ArchiveDocument> FetchDocument(const Context& ctx, const DocumentFetcher& fetcher,
                                      const digitalArchivePdfProcessor* processor, std::string_view link,
                                      std::string_view password,
                                      std::optional<std::string_view> known = std::nullopt);
Result<ArchiveDocument> FetchDocument(const Context& ctx, const api::Client& fetcher,
                                      const digitalArchivePdfProcessor* processor, std::string_view link,
                                      std::string_view password,
                                      std::optional<std::string_view> known = std::nullopt);

// Archives `document` under the link's key and returns the complete plaintext document.
//   previous: the version already archived (none or empty for a new document);
//   version:  the archived version from the metadata of the download that produced previous;
//   bucket:   the store's bucket, "storage" when empty;
//   driver:   the storage driver; none: the external driver when the store has a StoreBaseUrl,
//             else the embedded one (which takes neither appendices nor other buckets).
// A document whose previous content is its exact prefix is an appendix: only the new tail is
// encrypted and uploaded. One whose previous content is not a prefix overrides the stored one.
// A new document also gets its short link (the link's archive id to the stored URL).
// The link's key must decode to 32 bytes ("invalid_encryption_key" otherwise): nothing is
// stored under a missing or malformed key.
Result<void> StoreDocument(const Context& ctx, const api::ClientPtr& apiClient,
                                  const digitalArchivePdfProcessor* processor, storage::ServicePtr driver,
                                  const model::DocumentStore& store, std::optional<std::string_view> previous,
                                  std::string_view document, std::string_view version, std::string_view link,
                                  std::string_view password, std::string_view bucket);

// Stores a file encrypted under the given key (64 hex digits, 32 bytes) and returns its download
// URL. Needs a driver or an external store ("store_file_storage_not_support" otherwise).
Result<std::string> StoreFile(const Context& ctx, const api::ClientPtr& apiClient,
                              const digitalArchivePdfProcessor* processor, storage::ServicePtr driver,
                              const model::DocumentStore& store, std::string_view content, std::string_view keyHex,
                              std::string_view bucket);

// The archive id of a link: the last segment of its path, the id drawn for the link under the
// shortener base (which may have a path of its own) and the one its free-id check asked about.
Result<std::string> getDigitalArchiveUriParts(const Context& ctx, std::string_view link);
// The last segment of a URL's path ("" when the path ends with "/").
Result<std::string> getStorageId(const Context& ctx, std::string_view url);

}  // namespace tess::pdf::client
