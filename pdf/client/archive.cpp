/*
 * Moves encrypted documents between memory and a document store. Both directions start from the
 * archive link: it is parsed, its key is unlocked with the password, and a hash of the key is made
 * to show to the store in place of the key. A fetch then downloads, splits the bytes into packets
 * and decrypts them; a store first decides between new, appendix and override, then encrypts,
 * uploads and, for a new document, registers the short link. StoreFile is the shorter path for a
 * file that has a key but no link.
 */
#include "pdf/client/archive.hpp"

#include <fmt/format.h>

#include "pdf/client/packets.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"
#include "pdf/links/links.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::client {
namespace log = servicekit::log;

namespace {

// The link as it goes to a server: without its fragment, which holds the key.
std::string withoutFragment(net::URL url) {
  // The URL is taken by value, so the caller's copy keeps its fragment.
  url.SetFragment("");
  return url.String();
}

Err uriError(const Context& ctx) { return platform::errors::NewError(ctx, platform::errors::CodeUnknownError, "Unable to parse uri"); }

// The link's key as 32 bytes in lowercase hex, refusing any other length.
Result<std::string> documentKeyHex(const Context& ctx, const links::EncryptionSchemeV1& scheme) {
  auto key = links::decodeEncryptionKey(ctx, scheme.Key);
  if (!key) return fail(key.error());
  // Keys of other lengths, the empty one included, can get through the decoding: 32 hex digits
  // give 16 bytes and are refused here.
  if (key->size() != crypt::kKeySize)
    return fail(platform::errors::NewError(ctx, CodeInvalidEncryptionKey,
                                 fmt::format("Document encryption key must be {} bytes", crypt::kKeySize)));
  return crypt::HexEncode(*key);
}

}  // namespace

// The returned function holds a reference to the client, so the client must outlive it.
DocumentFetcher FetcherOf(const api::Client& client) {
  return [&client](const Context& ctx, const std::string& url, const std::string& keyHash) {
    return client.FetchDocument(ctx, url, keyHash);
  };
}

Result<ArchiveDocument> FetchDocument(const Context& ctx, const api::Client& fetcher,
                                      const digitalArchivePdfProcessor* processor, std::string_view link,
                                      std::string_view password, std::optional<std::string_view> known) {
  return FetchDocument(ctx, FetcherOf(fetcher), processor, link, password, known);
}

Result<ArchiveDocument> FetchDocument(const Context& ctx, const DocumentFetcher& fetcher,
                                      const digitalArchivePdfProcessor* processor, std::string_view link,
                                      std::string_view password, std::optional<std::string_view> known) {
  const auto& proc = processorOrDefault(processor);
  auto parsed = links::ParseFileURLToFileURI(ctx, link);
  if (!parsed) return fail(parsed.error());
  // This has to come before the key is read: in a password-protected link the fragment does not
  // hold the usable key itself.
  auto file = links::DecryptPasswordProtectedEncryptionKey(ctx, *parsed, password);
  if (!file) return fail(file.error());

  const std::string keyHex = file->EncryptionScheme.KeyInHex(ctx);
  auto keyHash = archiveKeyHash(ctx, proc, keyHex);
  if (!keyHash) return fail(keyHash.error());

  auto fetched = fetcher(ctx, withoutFragment(file->URL), *keyHash);
  if (!fetched) {
    // Only a 404 gets a code of its own, with the original error kept as its cause; nullopt leaves
    // other errors to HandleAPIError.
    return fail(platform::errors::HandleAPIError(ctx, fetched.error(), [&ctx](const Err& err) -> std::optional<Err> {
      if (platform::errors::GetStatusCodeFromError(err) == 404)
        return platform::errors::NewError(ctx, CodeDocumentNotFound, "There is no document stored at given url", err);
      return std::nullopt;
    }));
  }

  ArchiveDocument out{.content = {}, .metadata = std::move(fetched->metadata)};
  // The packets are views into fetched->bytes, which is why only the metadata was moved out above;
  // the bytes must stay in place until the last packet is decrypted.
  std::vector<std::string_view> packets;
  if (HasPacketHeader(fetched->bytes)) {
    log::Info(ctx, "found tessellarium header, decoding chunks");
    auto decoded = DecodeChunkViews(ctx, fetched->bytes);
    if (!decoded) return fail(decoded.error());
    packets = std::move(*decoded);
  } else {
    packets.push_back(fetched->bytes);
  }
  if (known) {
    // Packet by packet against the matching part of the known bytes; the first difference (or
    // anything that does not open) leaves the comparison to the full decryption below.
    std::string_view rest = *known;
    bool same = true;
    for (auto p : packets) {
      // The plaintext length of a packet is its size less kFileOverhead: a packet of kFileOverhead
      // + 5 bytes is held against the next 5 known bytes. The check of n against the rest comes
      // first, since substr would quietly clip a range that is too long.
      const std::size_t n = p.size() >= crypt::kFileOverhead ? p.size() - crypt::kFileOverhead : 0;
      if (n > rest.size() || !proc.DecryptsTo(p, keyHex, rest.substr(0, n))) {
        same = false;
        break;
      }
      rest.remove_prefix(n);
    }
    // Known bytes left over mean the archived document is shorter than them, though every packet
    // matched.
    if (same && rest.empty()) {
      out.same = true;
      return out;
    }
  }
  if (packets.size() == 1) {
    // One packet is the whole document: its plaintext is taken as it is, not copied.
    auto plain = proc.Decrypt(packets.front(), keyHex, "", "");
    if (!plain) return fail(plain.error());
    out.content = std::move(*plain);
    return out;
  }
  std::size_t total = 0;
  // This is only a size for reserve. A packet shorter than the overhead counts as 0, because the
  // unsigned subtraction would wrap round to a huge number.
  for (auto p : packets) total += p.size() > crypt::kFileOverhead ? p.size() - crypt::kFileOverhead : 0;
  out.content.reserve(total);
  for (auto p : packets) {
    auto plain = proc.Decrypt(p, keyHex, "", "");
    if (!plain) return fail(plain.error());
    out.content += *plain;
  }
  return out;
}

// Link, mode, driver and key are all settled before the first request of this method goes out, so
// a refusal on any of them leaves the store untouched.
Result<void> StoreDocument(const Context& ctx, const api::ClientPtr& apiClient,
                                  const digitalArchivePdfProcessor* processor, storage::ServicePtr driver,
                                  const model::DocumentStore& store, std::optional<std::string_view> previous,
                                  std::string_view document, std::string_view version, std::string_view link,
                                  std::string_view password, std::string_view bucket) {
  const auto& proc = processorOrDefault(processor);
  auto parsed = links::ParseFileURLToFileURI(ctx, link);
  if (!parsed) return fail(parsed.error());
  auto archiveID = getDigitalArchiveUriParts(ctx, link);
  if (!archiveID) return fail(archiveID.error());
  auto file = links::DecryptPasswordProtectedEncryptionKey(ctx, *parsed, password);
  if (!file) return fail(file.error());

  const std::string_view prev = previous.value_or(std::string_view());
  const bool hasPreviousVersion = !prev.empty();
  // Every string starts with the empty one, so hasPrefix says nothing without hasPreviousVersion.
  // With "ab" archived, "abc" is an appendix and "xbc" an override; with nothing archived, both
  // flags are false.
  const bool hasPrefix = document.starts_with(prev);
  const bool isAppendix = hasPreviousVersion && hasPrefix;
  const bool override = hasPreviousVersion && !hasPrefix;
  log::Debug(ctx, "StoreDocument", log::Bool("has_previous_version", hasPreviousVersion),
             log::Bool("has_prefix", hasPrefix), log::Bool("is_appendix", isAppendix), log::Bool("override", override));

  // These limits hold only for a driver chosen here; one passed in by the caller is used as it is.
  if (!driver) {
    if (!store.StoreBaseUrl.empty()) {
      driver = storage::NewExternalDriver(apiClient);
    } else {
      if (isAppendix)
        return fail(platform::errors::NewError(ctx, CodeAppendixStorageNotSupported,
                                     "Adding appendix is not support by embedded storage driver"));
      if (!bucket.empty() && bucket != storage::DefaultBucket)
        return fail(platform::errors::NewError(ctx, CodeBucketStorageNotSupported,
                                     "Buckets are not support by embedded storage driver"));
      driver = storage::NewEmbeddedDriver(apiClient);
    }
  }

  // For "ab" grown to "abc" this is just "c". It is a view, so the document must stay alive until
  // the upload is done.
  const std::string_view toStore = isAppendix ? document.substr(prev.size()) : document;

  auto keyHex = documentKeyHex(ctx, file->EncryptionScheme);
  if (!keyHex) return fail(keyHex.error());
  // The ciphertext is made as the upload reads it: the document is not held a second time.
  auto encrypted = proc.EncryptAsRead(toStore, *keyHex);
  if (!encrypted) return fail(encrypted.error());
  auto keyHash = archiveKeyHash(ctx, proc, *keyHex);
  if (!keyHash) return fail(keyHash.error());

  std::string storageID;
  // The link leads to the stored URL, whose last segment is the id the driver needs to find the
  // stored document. For a new document the id stays empty.
  if (hasPreviousVersion) {
    auto resolved = apiClient->TryResolveShortenedDocumentURL(ctx, withoutFragment(file->URL));
    if (!resolved) return fail(resolved.error());
    auto id = getStorageId(ctx, *resolved);
    if (!id) return fail(id.error());
    storageID = std::move(*id);
  }

  // The upload's read function refers to this object, so it must live until the driver returns.
  crypt::SealedFile& sealed = **encrypted;
  storage::Upload upload{.size = sealed.size(),
                         .read = [&sealed](std::span<char> buf) -> Result<std::size_t> { return sealed.Read(buf); }};
  auto url = driver->StoreDocument(ctx, store, std::move(upload),
                                   storage::StoreRequest{.keyHash = *keyHash,
                                                         .version = version,
                                                         .bucket = bucket,
                                                         .documentID = storageID,
                                                         .override = override});
  // Frees the sealed file before the next request; neither `sealed` nor the read function may be
  // used from here on.
  encrypted->reset();
  if (!url) return fail(url.error());

  // Registered last, so that the short link is only ever given the URL of a document that was
  // stored. An error here comes after the upload has succeeded.
  if (!hasPreviousVersion) {
    if (auto r = apiClient->ShortenerPut(ctx, *archiveID, *url); !r) return fail(r.error());
  }
  return {};
}

Result<std::string> StoreFile(const Context& ctx, const api::ClientPtr& apiClient,
                              const digitalArchivePdfProcessor* processor, storage::ServicePtr driver,
                              const model::DocumentStore& store, std::string_view content, std::string_view keyHex,
                              std::string_view bucket) {
  const auto& proc = processorOrDefault(processor);
  if (!driver) {
    if (store.StoreBaseUrl.empty())
      return fail(platform::errors::NewError(ctx, CodeStoreFileStorageNotSupported, "generic file storage not supported"));
    driver = storage::NewExternalDriver(apiClient);
  }
  // Decoded only to check digits and length; encryption and key hash take the hex text itself.
  auto key = crypt::HexDecode(keyHex);
  if (!key || key->size() != crypt::kKeySize)
    return fail(platform::errors::NewError(ctx, CodeInvalidEncryptionKey,
                                 fmt::format("File encryption key must be {} bytes in hex", crypt::kKeySize)));
  auto encrypted = proc.Encrypt(content, keyHex);
  if (!encrypted) return fail(encrypted.error());
  auto keyHash = archiveKeyHash(ctx, proc, keyHex);
  if (!keyHash) return fail(keyHash.error());
  return driver->StoreDocument(
      ctx, store, *encrypted,
      storage::StoreRequest{.keyHash = *keyHash, .version = "", .bucket = bucket, .documentID = "", .override = false});
}

Result<std::string> getDigitalArchiveUriParts(const Context& ctx, std::string_view link) {
  auto url = net::URL::Parse(link);
  if (!url) return fail(uriError(ctx));
  const std::string& path = url->Path;
  // A URL without any path has no slash and is an error, while a path ending in "/" gives an empty
  // id.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return fail(uriError(ctx));
  return path.substr(slash + 1);
}

Result<std::string> getStorageId(const Context& ctx, std::string_view url) {
  auto parsed = net::URL::Parse(url);
  if (!parsed) return fail(uriError(ctx));
  const std::string& path = parsed->Path;
  const auto slash = path.rfind('/');
  // Unlike the archive id above, a path without a slash is taken whole instead of being refused.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tess::pdf::client
