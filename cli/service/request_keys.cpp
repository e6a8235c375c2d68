// Request keys in link fragments: reading a key out of an archive link, the bytes a fragment
// carries for request keys, and re-keying a document link under the request key. Links that
// reach an error text are written without their fragment.
#include "base/redact.hpp"
#include "cli/service/internal.hpp"
#include "cli/service/requests.hpp"
#include "net/url.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/links/links.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::service {

namespace crypt = tess::pdf::crypt;
namespace links = tess::pdf::links;
namespace errors = tess::platform::errors;

namespace {

// Reads a key out of the fragment of an archive link and writes key bytes back into one. Reading
// splits the link into document reference, key text and algorithm, then decodes the key text to
// hex. Writing picks the bytes by algorithm, encodes them as URL-safe base64 and appends the
// algorithm after "&". The two Service methods join both halves: they take a document key from a
// link or the metadata, encrypt it under the request key unless a password algorithm already wraps
// it, and write the result through the same fragment writer.
std::vector<std::string> splitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

Err notDAURL(std::string_view link) { return Err::text(fmt::format("url \"{}\" is not a DA URL", RedactURL(link))); }

// A fragment in the versioned form ("key=...&type=...&v=1").
bool isVersionedFragment(std::string_view fragment) {
  // A bare fragment parses as a query too: "AQI=&xor-b58" gives the names "AQI" and "xor-b58".
  // Asking for both names keeps it out of the versioned branch.
  auto q = net::ParseQueryFirst(fragment);
  return q.contains("key") && q.contains("v");
}

}  // namespace

// Accepts 64 hex digits only. The error names the key by `what` and never quotes the key itself.
Result<void> requireKey32(const Context& ctx, std::string_view keyHex, std::string_view what) {
  auto bytes = crypt::HexDecode(keyHex);
  if (keyHex.empty() || !bytes || bytes->size() != crypt::kKeySize) {
    return fail(errors::NewError(ctx, CodeInvalidEncryptionKey,
                                 fmt::format("The {} encryption key is missing or is not 32 bytes long", what)));
  }
  return {};
}

// Chooses which field supplies the fragment's bytes. Without an algorithm it is the plain key,
// decoded from hex; with one it is the wrapped key, so the plain key stays out of the link. Bad
// hex comes back as the decoder's error.
Result<std::string> getRequestKeyBytesForPasswordAlgorithm(std::string_view key, std::string_view /*password*/,
                                                           std::string_view encryptedKey,
                                                           std::string_view algorithm) {
  if (algorithm.empty()) return crypt::HexDecode(key);
  if (algorithm == crypt::PasswordEncryptionXORBase58) return crypt::HexDecode(encryptedKey);
  // Here the wrapped key is text such as "salt:00ff", not hex, so its characters are the bytes.
  if (algorithm == "xor-argon") return std::string(encryptedKey);
  return fail(fmt::format("unknown password encryption algorithm: {}", algorithm));
}

// The URL is touched only after the bytes are known, so on failure it keeps its old fragment. A
// 32-byte key becomes 44 characters, the last one "=".
Result<void> writeEncryptionKeyToUriFragment(const EncryptionKeys& keys, net::URL& url) {
  auto bytes = getRequestKeyBytesForPasswordAlgorithm(keys.EncryptionKey, keys.Password, keys.EncryptedEncryptionKey,
                                                      keys.EncryptionAlgorithm);
  if (!bytes) return fail(bytes.error());
  std::string fragment = crypt::Base64URLEncode(*bytes);
  // "&" is not in the base64 alphabet, so getDigitalArchiveUriParts can split the key from the
  // algorithm again.
  if (!keys.EncryptionAlgorithm.empty()) fragment += "&" + keys.EncryptionAlgorithm;
  url.SetFragment(std::move(fragment));
  return {};
}

Result<DigitalArchiveUriParts> getDigitalArchiveUriParts(std::string_view link) {
  auto u = net::URL::Parse(link);
  if (!u) return fail(u.error());
  const std::string& fragment = u->Fragment();
  if (u->Host.empty() || u->Scheme.empty() || fragment.empty()) return fail(notDAURL(link));
  // The leading slash yields an empty first piece: "/abc" gives "" and "abc", hence index 1 below.
  // An empty path gives a single piece and is refused.
  auto path = splitAll(u->Path, '/');
  if (path.size() < 2) return fail(notDAURL(link));
  DigitalArchiveUriParts parts{.DocumentRef = path[1], .KeyText = "", .Algorithm = ""};
  // This form separates the algorithm with "#" instead of "&". Only the last "#" counts:
  // "a#b#xor-b58" gives the key text "a#b" and the algorithm "xor-b58", so the earlier pieces are
  // joined again.
  if (fragment.size() >= 8 && fragment.ends_with("#xor-b58")) {
    auto pieces = splitAll(fragment, '#');
    parts.Algorithm = pieces.back();
    pieces.pop_back();
    for (std::size_t i = 0; i < pieces.size(); ++i) parts.KeyText += (i ? "#" : "") + pieces[i];
  } else {
    auto pieces = splitAll(fragment, '&');
    parts.KeyText = pieces[0];
    if (pieces.size() > 1) parts.Algorithm = pieces[1];
  }
  return parts;
}

// Checks the host, scheme and path first, even for a versioned fragment, whose key and algorithm
// then replace the ones split off here.
Result<EncryptionKeys> makeEncryptionKeysFromURL(std::string_view link) {
  auto parts = getDigitalArchiveUriParts(link);
  if (!parts) return fail(parts.error());
  std::string keyText = parts->KeyText, algorithm = parts->Algorithm;
  if (auto u = net::URL::Parse(link); u && isVersionedFragment(u->Fragment())) {
    auto scheme = links::parseEncScheme(Context::Background(), u->Fragment(), links::DocEncKey);
    if (!scheme) return fail(scheme.error());
    keyText = scheme->Key;
    algorithm = scheme->PasswordEncryptionScheme;
  }
  // Hex first (64 hex digits are also valid base64), then URL-safe, then standard base64.
  auto bytes = links::decodeEncryptionKey(Context::Background(), keyText);
  // Any non-empty length passes; callers that need a full key call requireKey32 afterwards.
  if (keyText.empty() || !bytes || bytes->empty()) {
    return fail(Err::text(fmt::format("uri \"{}\" does not contain a valid encryption key", RedactURL(link))));
  }
  std::string hex = crypt::HexEncode(*bytes);
  // The same hex goes into both key fields, because the fragment writer reads one or the other
  // depending on the algorithm.
  return EncryptionKeys{.EncryptionKey = hex, .Password = "", .EncryptedEncryptionKey = hex,
                        .EncryptionAlgorithm = algorithm};
}

// Returns `link` with a new fragment holding the document's key. The key comes from the document's
// own URL if that can be read, otherwise from the metadata; a read error on the URL is dropped in
// favour of the metadata.
Result<std::string> Service::encryptEncryptionKey(const Context& ctx, std::string_view link,
                                                  const tess::pdf::model::PdfMetadata& md,
                                                  const RequestDocument& document,
                                                  const EncryptionKeys& requestKeys) const {
  auto url = net::URL::Parse(link);
  if (!url) return fail(url.error());
  EncryptionKeys docKeys;
  if (auto fromLink = makeEncryptionKeysFromURL(document.File.URL)) {
    docKeys = std::move(*fromLink);
    // With the algorithm cleared, a key from the link takes the branch below that encrypts it
    // under the request key.
    docKeys.EncryptionAlgorithm = "";
  } else {
    const auto& da = md.DocumentOptions.DigitalArchiveOptions;
    docKeys = EncryptionKeys{.EncryptionKey = da.EncryptionKey, .Password = "",
                             .EncryptedEncryptionKey = da.EncryptedEncryptionKey,
                             .EncryptionAlgorithm = da.PasswordEncryptionAlgorithm};
  }
  EncryptionKeys fragmentKeys{.EncryptionKey = "", .Password = docKeys.Password,
                              .EncryptedEncryptionKey = docKeys.EncryptedEncryptionKey,
                              .EncryptionAlgorithm = docKeys.EncryptionAlgorithm};
  if (docKeys.EncryptionAlgorithm.empty()) {
    // The signer opens the document with this key: a missing or short one is refused here.
    if (auto r = requireKey32(ctx, docKeys.EncryptionKey, "document"); !r) return fail(r.error());
    // The plaintext is the key's hex text, not its 32 bytes, so whoever decrypts it gets hex back.
    // The ciphertext is hex-encoded next because the fragment writer decodes that field from hex.
    auto encrypted = crypt::EncryptFile(docKeys.EncryptionKey, requestKeys.EncryptionKey, *random);
    if (!encrypted) return fail(encrypted.error());
    fragmentKeys.EncryptionKey = crypt::HexEncode(*encrypted);
  }
  if (auto r = writeEncryptionKeyToUriFragment(fragmentKeys, *url); !r) return fail(r.error());
  return url->String();
}

Result<std::string> Service::encryptEncryptionKeyFromFileURL(const Context& ctx, std::string_view fileLink,
                                                             const EncryptionKeys& requestKeys) const {
  auto file = links::ParseFileURLToFileURI(ctx, fileLink);
  if (!file) return fail(file.error());
  // The hex form serves both branches: a plain key is encrypted from it, a wrapped one is passed
  // on or turned back into text.
  const std::string keyHex = file->EncryptionScheme.KeyInHex(ctx);
  const std::string& algorithm = file->EncryptionScheme.PasswordEncryptionScheme;
  EncryptionKeys fragmentKeys{.EncryptionKey = "", .Password = "", .EncryptedEncryptionKey = "",
                              .EncryptionAlgorithm = algorithm};
  if (algorithm.empty()) {
    if (auto r = requireKey32(ctx, keyHex, "document"); !r) return fail(r.error());
    auto encrypted = crypt::EncryptFile(keyHex, requestKeys.EncryptionKey, *random);
    if (!encrypted) return fail(encrypted.error());
    fragmentKeys.EncryptionKey = crypt::HexEncode(*encrypted);
  } else {
    // A password-wrapped key travels wrapped, with its algorithm: the link never goes without a key.
    if (keyHex.empty())
      return fail(errors::NewError(ctx, CodeInvalidEncryptionKey, "The document encryption key is missing"));
    if (algorithm == "xor-argon") {
      // The writer takes this algorithm's value as text, so the hex is undone first:
      // "73616c743a30306666" becomes "salt:00ff".
      auto text = crypt::HexDecode(keyHex);
      if (!text) return fail(text.error());
      fragmentKeys.EncryptedEncryptionKey = *text;
    } else {
      fragmentKeys.EncryptedEncryptionKey = keyHex;
    }
  }
  net::URL url = file->URL;
  if (auto r = writeEncryptionKeyToUriFragment(fragmentKeys, url); !r) return fail(r.error());
  return url.String();
}

// Keeps the query of the app domain and sets the request's parameters over it, replacing those of
// the same name. The map holds one value per name and sorts them, so the link's order is stable.
Result<std::string> buildAppDomainSignURL(std::string_view forceIdentification, const api::SignatureRequest& created,
                                          const EncryptionKeys& keys) {
  auto u = net::URL::Parse(created.AppDomain);
  if (!u) return fail(u.error());
  u->Path = "/sign";
  // Cleared together with the path, so no encoded form of the old path stays beside "/sign".
  u->RawPath.clear();
  std::map<std::string, std::string> query = net::ParseQueryFirst(u->RawQuery);
  if (!created.SignerToken.empty()) query["signerToken"] = created.SignerToken;
  query["signatureRequestID"] = created.ID;
  if (!created.SignerReservedID.empty()) query["signerReservedID"] = created.SignerReservedID;
  if (!forceIdentification.empty()) query["forceIdentification"] = std::string(forceIdentification);
  u->RawQuery = net::EncodeQuery(query);
  if (auto r = writeEncryptionKeyToUriFragment(keys, *u); !r) return fail(r.error());
  return u->String();
}

Result<std::string> urlRemoveFragment(std::string_view text) {
  auto u = net::URL::Parse(text);
  if (!u) return fail(u.error());
  u->SetFragment("");
  return u->String();
}

}  // namespace tess::cli::service
