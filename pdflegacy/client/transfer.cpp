/*
 * Moves documents into and out of the archive in encrypted form, with the key taken from the
 * fragment of the archive link. Fetching and storing start alike: the link is parsed, the key is
 * brought to hex, and a hash of that hex text goes along with the request. A fetch then splits the
 * body into chunks and joins their plaintexts, while a store encrypts only what is new and
 * registers a short link for a new document. Encryption, decryption and hashing go through the
 * processor, which a caller can replace. Calls share no state except the default processor.
 */
#include "pdflegacy/client/transfer.hpp"

#include <vector>

#include "net/url.hpp"
#include "pdf/client/packets.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdflegacy/client/archive.hpp"
#include "pdflegacy/client/lock.hpp"
#include "pdflegacy/crypt/crypt.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "pdflegacy/reader/reader.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::pdflegacy::client {

namespace log = servicekit::log::legacy;
using errors::NewError;

namespace {

// Holds no state and only forwards, so one instance can serve all callers.
class defaultDigitalArchivePdfProcessor final : public DigitalArchivePdfProcessor {
 public:
  Result<std::string> Decrypt(std::string_view data, std::string_view keyHex, std::string_view password,
                              std::string_view algorithm) const override {
    return crypt::DecryptFile(data, keyHex, password, algorithm);
  }
  Result<std::string> Encrypt(std::string_view data, std::string_view keyHex) const override {
    return crypt::EncryptFile(data, keyHex);
  }
  Result<model::Hashes> Hash(std::string_view data) const override { return reader::Hash(data); }
};

// Keeps empty pieces: "/abc/x" gives "", "abc" and "x", and empty text gives one empty piece. The
// result therefore has at least one element, which the read of parts[0] below depends on.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// "0x" + Keccak-256 of the key's hex text, from the processor's whole-document hashes.
Result<std::string> keyHashOf(const Context& ctx, const DigitalArchivePdfProcessor& processor,
                              const std::string& keyHex) {
  // The hash covers text, not key bytes: a 32-byte key is hashed as 64 characters. Letter case
  // counts, so storing and fetching must arrive at the same hex form or the hashes differ.
  auto hashes = processor.Hash(keyHex);
  if (!hashes) return fail(hashes.error());
  std::string value = hashes->GetHash(model::AlgorithmKeccak256, model::SourceWholeDocument);
  if (value.empty()) {
    log::ErrorCtx(ctx, "failed to hash encryption key");
    return fail(NewError(ctx, errors::CodeUnknownError, "failed to hash encryption key"));
  }
  return value;
}

}  // namespace

// The local static is built on first use, once even with concurrent callers, and the reference
// stays valid until the program exits.
const DigitalArchivePdfProcessor& DefaultDigitalArchivePdfProcessor() {
  static const defaultDigitalArchivePdfProcessor processor;
  return processor;
}

Result<ArchiveLink> getDigitalArchiveId(const Context& ctx, const std::string& link) {
  auto u = net::URL::Parse(link);
  if (!u) return fail(NewError(ctx, errors::CodeUnknownError, "Unable to parse uri"));
  auto segments = split(u->Path, '/');
  // A path starts with "/", so the piece before it is empty and the id sits at index 1. The path
  // "/" gives two empty pieces and is refused here too.
  if (segments.size() < 2 || segments[1].empty())
    return fail(NewError(ctx, errors::CodeUnknownError, "Archive link has no archive id"));
  ArchiveLink out;
  out.archiveID = segments[1];
  // "K#xor-b58" gives the key "K" and the algorithm "xor-b58"; further parts are ignored. An empty
  // key is not refused here but left to the decoding.
  auto parts = split(u->Fragment(), '#');
  out.key = parts[0];
  if (parts.size() > 1) out.passwordAlgorithm = parts[1];
  return out;
}

Result<std::string> decodeEncryptionKey(const Context& ctx, std::string_view key) {
  // Hex has to come first, because hex digits are also base64 characters: a 64-digit key would
  // pass as base64 and give 48 wrong bytes instead of 32.
  if (auto hex = pdf::crypt::HexDecode(key)) {
    log::InfoCtx(ctx, "decoded hex encryption key");
    return *hex;
  }
  auto b64 = pdf::crypt::Base64URLDecode(key);
  // The two alphabets differ only in two characters ("-" and "_" against "+" and "/"). When both
  // fail, the error attached below is the one from this second attempt.
  if (!b64) b64 = pdf::crypt::Base64StdDecode(key);
  if (b64) {
    log::InfoCtx(ctx, "decoded base64 encryption key");
    return *b64;
  }
  log::ErrorCtx(ctx, "unable to decode encryption key");
  return fail(NewError(ctx, errors::CodeUnknownError, "Unable to decode encryption key", b64.error()));
}

Result<FetchedDocument> FetchDocument(const Context& ctx, const api::ClientPtr& client,
                                      const DigitalArchivePdfProcessor* processor, const std::string& link,
                                      const std::string& password) {
  const DigitalArchivePdfProcessor& proc = processor != nullptr ? *processor : DefaultDigitalArchivePdfProcessor();
  auto parsed = getDigitalArchiveId(ctx, link);
  if (!parsed) return fail(parsed.error());
  auto key = decodeEncryptionKey(ctx, parsed->key);
  if (!key) return fail(key.error());
  // Encoding the bytes again gives one hex form, whichever form the link used.
  const std::string linkKey = pdf::crypt::HexEncode(*key);

  std::string documentKey = linkKey;
  // The unwrapped key is needed for the hash only, since the document was stored under the hash of
  // its real key. Any other algorithm name is not handled here and goes on to Decrypt as it is.
  if (parsed->passwordAlgorithm == crypt::kXORBase58) {
    auto unwrapped = crypt::XORBase58(linkKey, password);
    if (!unwrapped) return fail(unwrapped.error());
    documentKey = std::move(*unwrapped);
  }
  auto keyHash = keyHashOf(ctx, proc, documentKey);
  if (!keyHash) return fail(keyHash.error());

  auto download = client->FetchDocument(ctx, link, *keyHash);
  if (!download) {
    // Only a 404 gets a code of its own; nullopt leaves the other errors to the common mapping.
    return fail(errors::HandleAPIError(ctx, download.error(), [&](const Err& e) -> std::optional<Err> {
      if (auto* api = As<errors::ApiError>(e); api != nullptr && api->StatusCode == 404)
        return NewError(ctx, CodeDocumentNotFound, "There is no document stored at given url", e);
      return std::nullopt;
    }));
  }

  std::vector<std::string> chunks;
  // A body without the packet header is taken as one encrypted file and becomes the only chunk.
  if (pdf::client::HasPacketHeader(download->body)) {
    log::InfoCtx(ctx, "found tessellarium header, decoding chunks");
    auto decoded = DecodeChunks(ctx, download->body);
    if (!decoded) return fail(decoded.error());
    chunks = std::move(*decoded);
  } else {
    chunks.push_back(std::move(download->body));
  }

  FetchedDocument out;
  for (const auto& chunk : chunks) {
    // Decrypt gets the key still wrapped, with password and algorithm, and unwraps it itself.
    // Passing documentKey would apply the XOR twice and bring the wrapped key back. Each chunk was
    // encrypted on its own, so the join comes after decryption, and one bad chunk fails the whole
    // fetch.
    auto plain = proc.Decrypt(chunk, linkKey, password, parsed->passwordAlgorithm);
    if (!plain) return fail(plain.error());
    out.content += *plain;
  }
  out.metadata = std::move(download->metadata);
  return out;
}

Result<std::string> StoreDocument(const Context& ctx, const api::ClientPtr& client,
                                  const DigitalArchivePdfProcessor* processor, storage::ServicePtr driver,
                                  const model::DocumentStore& store, const std::optional<std::string>& previous,
                                  const std::string& content, const std::string& version, const std::string& link) {
  const DigitalArchivePdfProcessor& proc = processor != nullptr ? *processor : DefaultDigitalArchivePdfProcessor();
  // No previous content and empty previous content both mean a new document.
  const std::string old = previous.value_or("");

  auto parsed = getDigitalArchiveId(ctx, link);
  if (!parsed) return fail(parsed.error());
  auto key = pdf::crypt::Base64StdDecode(parsed->key);
  if (!key) return fail(key.error());
  const std::string keyHex = pdf::crypt::HexEncode(*key);

  // A driver passed in by the caller skips this choice, and with it the refusal of appendices.
  if (!driver) {
    if (!store.StoreBaseUrl.empty()) {
      driver = storage::NewExternalDriver(client);
    } else if (!old.empty()) {
      return fail(NewError(ctx, CodeAppendixStorageNotSupported,
                           "Adding appendix is not support by embedded storage driver"));
    } else {
      driver = storage::NewEmbeddedDriver(client);
    }
  }

  // This must stay ahead of the substr below, which throws when old is longer than content.
  if (!content.starts_with(old))
    return fail(NewError(ctx, CodeDocumentPrefixMismatch, "new document isn't appending of the old one"));

  auto encrypted = proc.Encrypt(std::string_view(content).substr(old.size()), keyHex);
  if (!encrypted) return fail(encrypted.error());
  auto keyHash = keyHashOf(ctx, proc, keyHex);
  if (!keyHash) return fail(keyHash.error());

  // Stays empty for a new document; an appendix takes the id from the storage URL behind the short
  // link.
  std::string documentID;
  if (!old.empty()) {
    auto resolved = client->TryResolveShortenedURL(ctx, link);
    if (!resolved) return fail(resolved.error());
    auto id = getStorageId(ctx, *resolved);
    if (!id) return fail(id.error());
    documentID = std::move(*id);
  }

  auto stored = driver->StoreDocument(ctx, store, *encrypted, *keyHash, version, documentID);
  if (!stored) return fail(stored.error());

  // The short link needs the id that the store has just answered, so it comes last. If registering
  // it fails, the caller gets the error although the document is already stored.
  if (old.empty()) {
    const std::string base = store.DownloadBaseUrl.empty() ? client->GetApiBase() + "/storage" : store.DownloadBaseUrl;
    if (auto r = client->ShortenerPut(ctx, parsed->archiveID, base + "/" + *stored); !r) return fail(r.error());
  }
  return content;
}

}  // namespace tess::pdflegacy::client
