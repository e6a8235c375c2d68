/*
 * Turns a signature-request link into files that each hold a plain document key, or fails at the
 * first step that cannot finish. ResolveSignatureRequestURL carries one Resolution through the
 * steps: expand a short link, read the request ID and signer token from the query, load the files,
 * read the key schemes, unwrap the file keys, rewrite the fragments. The order matters, because
 * the token changes the client used for loading, the key types read from the fragments decide what
 * gets unwrapped, and the rewriting must see the unwrapped keys. File loading falls back from the
 * request's record to the link's own parameters, and optionally on to the signature requests of a
 * single file.
 */
#include "pdf/client/signature_request.hpp"

#include <fmt/format.h>

#include "pdf/client/archive.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

#ifndef TESS_SHORT_LINK_HOST_PREFIX
// The build may define this first. Defining it as an empty string switches off the host-prefix
// test in isShortenedURL.
#define TESS_SHORT_LINK_HOST_PREFIX "link."
#endif
#ifndef TESS_SHORT_LINK_DOMAIN
#define TESS_SHORT_LINK_DOMAIN "tsl.example"
#endif

namespace tess::pdf::client {
namespace log = servicekit::log;

namespace {

// The cause stays empty for checks made here, such as an unexpected key type, where no lower call
// has failed.
Err srError(const Context& ctx, std::string_view message, std::optional<Err> cause = std::nullopt) {
  return platform::errors::NewError(ctx, links::CodeFailedToParseSignatureRequestURL, message, std::move(cause));
}

// A missing parameter and a blank one both give an empty string, so callers cannot tell them
// apart. For a repeated parameter the first value wins.
std::string firstValue(const net::Values& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

// The link as it goes to a server: without its fragment.
std::string withoutFragment(net::URL url) {
  // The URL was taken by value, so the caller's copy keeps its fragment and can put it back on the
  // resolved link.
  url.SetFragment("");
  return url.String();
}

// The ID belongs to the files beside it and can differ from the one in the link: it is emptied
// when the server does not know it, and filled in when sibling files are used. From the sibling
// lookup, an empty file list tells the caller to keep what it has.
struct LoadedFiles {
  std::vector<FileURI> files;
  std::string signatureRequestID;
};

// The state of one resolution.
struct Resolution {
  // The context, processor and password are borrowed from the caller, so a Resolution must not
  // outlive the call that built it.
  const Context& ctx;
  // Starts as the caller's client and is replaced when the link has a signer token, so the loading
  // steps must go through this field.
  api::ClientPtr client;
  const digitalArchivePdfProcessor& processor;
  std::string_view password;
  ResolveSignatureRequestURLOptions options;
  SignatureRequestURI sr;
};

// The files of the request's record; an unknown request (404) clears srID and gives none.
Result<std::vector<FileURI>> loadFilesFromSignatureRequest(Resolution& r, std::string& srID) {
  auto request = r.client->GetSignatureRequest(r.ctx, srID);
  if (!request) {
    // Clearing the ID is more than tidying up: it lets loadFilesMetadata try sibling files, and it
    // ends up as the empty ID in the result. Other statuses end the resolution.
    if (platform::errors::GetStatusCodeFromError(request.error()) == 404) {
      log::Debug(r.ctx, "SR not found invalidating SR ID", log::String("sr_id", srID));
      srID.clear();
      return std::vector<FileURI>{};
    }
    return fail(srError(r.ctx, "Unable to fetch SR from the server", request.error()));
  }
  auto files = filesFromEnvelopeItems(r.ctx, request->EnvelopeItems);
  if (!files) {
    // Unlike the 404 case, srID is kept. The link's own files are then used under the known
    // request, and the sibling lookup is skipped because the ID is not empty.
    if (platform::errors::GetErrorCode(files.error()) == CodeDigitalArchiveURLMissing) return std::vector<FileURI>{};
    return fail(files.error());
  }
  return files;
}

// The files of the signature request of a link's one file (the older links named only files).
Result<LoadedFiles> loadFilesFromSrOfFileLegacy(Resolution& r, const FileURI& file) {
  std::string fileID = file.ID;
  // A plain "file" parameter carries no ID, so the document itself must be downloaded and its
  // metadata read to learn one. A "file-F9" parameter gives F9 and needs no download.
  if (fileID.empty()) {
    log::Debug(r.ctx, "No fileID in file URL, trying to fetch document from DA");
    net::URL link = file.URL;
    if (link.Fragment().empty()) {
      log::Debug(r.ctx, "No encryption key in file URL, using encryption key from request URL",
                 log::String("file_url", link.Redacted()));
      // Only the local copy gets the request's key. The file's own URL keeps its empty fragment,
      // which parseEncryptionSchemesFromFragments fills in later.
      link.SetFragment(r.sr.URL.Fragment());
    }
    auto doc = FetchDocument(r.ctx, *r.client, &r.processor, link.String(), r.password);
    if (!doc) return fail(doc.error());
    auto metadata = r.processor.GetMetadata(doc->content);
    if (!metadata) return fail(metadata.error());
    fileID = metadata->FileUID;
  }

  auto requests = r.client->ListFileSignatureRequests(r.ctx, fileID);
  if (!requests) return fail(requests.error());
  // Besides telling the caller to keep the link's file, this return guards the front() calls below
  // and in findMatchingSR, which need at least one request.
  if (requests->empty()) {
    log::Debug(r.ctx, "No signature requests for file", log::String("file_id", fileID));
    return LoadedFiles{};
  }
  log::Debug(r.ctx, "Got signature requests for file", log::String("file_id", fileID),
             log::Int("envelope_items_count", static_cast<std::int64_t>(requests->front().EnvelopeItems.size())));
  auto user = r.client->User(r.ctx);
  if (!user) return fail(user.error());
  // This is a reference into the local list of requests, so what is returned below has to be
  // copied out of it.
  const auto& chosen = findMatchingSR(r.ctx, *requests, *user);
  log::Debug(r.ctx, "Found matching SR", log::String("sr_id", chosen.ID));

  auto files = filesFromEnvelopeItems(r.ctx, chosen.EnvelopeItems);
  if (!files) {
    if (platform::errors::GetErrorCode(files.error()) != CodeDigitalArchiveURLMissing) return fail(files.error());
    log::Warn(r.ctx, "Got request with missing DA URLs");
    // The scheme is still empty at this stage, since fragments are parsed after loading. The ID is
    // the one used for the lookup, which may have come from the document's metadata and not from
    // the link.
    FileURI only{.URL = file.URL, .EncryptionScheme = file.EncryptionScheme, .ID = fileID, .Filename = ""};
    return LoadedFiles{.files = {std::move(only)}, .signatureRequestID = chosen.ID};
  }
  return LoadedFiles{.files = std::move(*files), .signatureRequestID = chosen.ID};
}

// Takes the ID by value because the steps below may clear or replace it; the caller compares the
// returned ID with its own to notice that.
Result<LoadedFiles> loadFilesMetadata(Resolution& r, std::string srID) {
  std::vector<FileURI> files;
  if (!srID.empty()) {
    log::Debug(r.ctx, "Got request with SR ID, fetching files from the server", log::String("sr_id", srID));
    auto fetched = loadFilesFromSignatureRequest(r, srID);
    if (!fetched) return fail(fetched.error());
    files = std::move(*fetched);
  }
  // Reached with no files when the link had no ID, the server did not know it, its items lacked
  // archive links, or it had no items.
  if (files.empty()) {
    log::Debug(r.ctx, "No files fetched from the server, trying to decode from URL");
    auto legacy = loadFilesFromLegacyFileQueryParams(r.ctx, r.sr.URL.RawQuery);
    if (!legacy) return fail(legacy.error());
    files = std::move(*legacy);
  }
  // The ID can be empty here because the link had none or because a 404 cleared it. With two or
  // more files there is no single file to look up, so they are left as they are.
  if (r.options.ResolveSiblingFiles && srID.empty() && files.size() == 1) {
    log::Debug(r.ctx, "Resolving sibling files");
    auto siblings = loadFilesFromSrOfFileLegacy(r, files.front());
    if (!siblings) return fail(siblings.error());
    // Files and ID change together or not at all. A matching request with no envelope items gives
    // an empty list, so its ID is dropped as well.
    if (!siblings->files.empty()) {
      log::Debug(r.ctx, "Got sibling files, using them instead of original ones",
                 log::Int("files_count", static_cast<std::int64_t>(siblings->files.size())));
      files = std::move(siblings->files);
      srID = std::move(siblings->signatureRequestID);
    }
  }
  return LoadedFiles{.files = std::move(files), .signatureRequestID = std::move(srID)};
}

Result<void> parseEncryptionSchemesFromFragments(const Context& ctx, SignatureRequestURI& sr) {
  // The first file is read below, so the list must not be empty. Returning early leaves the
  // request's scheme empty, and the later rewriting then drops the link's fragment.
  if (sr.Files.empty()) return {};
  const std::string requestFragment = sr.URL.Fragment();
  // For a fragment that does not name its key type, the default is worked out from the request's
  // fragment together with the first file's. A legacy request key beside a wrapped file key is
  // thus read as "key_enc_key", while the same form beside a file without a fragment is read as
  // "doc_enc_key".
  auto requestScheme = links::parseEncScheme(
      ctx, requestFragment, links::DefaultRequestKeyType(requestFragment, sr.Files.front().URL.Fragment()));
  if (!requestScheme) return fail(requestScheme.error());
  sr.EncryptionScheme = std::move(*requestScheme);
  for (auto& file : sr.Files) {
    if (file.URL.Fragment().empty()) {
      // A file can borrow the request's key only if that key opens documents directly. A
      // "key_enc_key" merely unwraps other keys, so a file without a fragment has nothing to be
      // opened with.
      if (sr.EncryptionScheme.Type != links::DocEncKey)
        return fail(srError(ctx, fmt::format("unexpted parent encryption scheme got {} expected {}",
                                             sr.EncryptionScheme.Type, links::DocEncKey)));
      file.EncryptionScheme = sr.EncryptionScheme;
      file.URL.SetFragment(requestFragment);
      continue;
    }
    // The default type for a file depends on the request's type, so the request's scheme has to be
    // parsed before this loop.
    auto scheme =
        links::parseEncScheme(ctx, file.URL.Fragment(), links::DefaultFileKeyType(sr.EncryptionScheme.Type));
    if (!scheme) return fail(scheme.error());
    file.EncryptionScheme = std::move(*scheme);
  }
  return {};
}

// After success each file's scheme has the type "doc_enc_key". Files that already have it pass
// through untouched and do not need the request's key or the password.
Result<void> decryptFileURLs(const Context& ctx, SignatureRequestURI& sr, std::string_view password) {
  for (auto& file : sr.Files) {
    const auto& type = file.EncryptionScheme.Type;
    if (type == links::DocEncKey) continue;
    if (type != links::EncDocEncKey)
      return fail(srError(ctx, fmt::format("Unsupported file encryption key type: {}", type)));
    auto scheme = decryptFileURL(ctx, file.EncryptionScheme, sr.EncryptionScheme, password);
    if (!scheme) return fail(scheme.error());
    file.EncryptionScheme = std::move(*scheme);
  }
  return {};
}

// Must run after the unwrapping, so that the file links carry the plain document keys. The
// request's own scheme is written as it was parsed, which leaves a password-wrapped key wrapped.
void convertFragmentsToNewFormat(SignatureRequestURI& sr) {
  sr.URL.SetFragment(sr.EncryptionScheme.ToFragment());
  for (auto& file : sr.Files) file.URL.SetFragment(file.EncryptionScheme.ToFragment());
}

}  // namespace

std::string_view shortLinkHostPrefix() { return TESS_SHORT_LINK_HOST_PREFIX; }
std::string_view shortLinkDomain() { return TESS_SHORT_LINK_DOMAIN; }

// The path length includes the leading slash: "/" with 9 characters gives 10 and matches, while
// "/sign" gives 5 and does not. The path rule holds for any host, so a full link with one segment
// of fitting length is also taken for a short one.
bool isShortenedURL(const net::URL& url) {
  const std::string host = url.Hostname();
  // An empty prefix would match every host, since each string starts with the empty string; the
  // same goes for the domain test below.
  if (!shortLinkHostPrefix().empty() && host.starts_with(shortLinkHostPrefix())) return true;
  if (!shortLinkDomain().empty() && host.ends_with(shortLinkDomain())) return true;
  const std::string& path = url.Path;
  return std::count(path.begin(), path.end(), '/') == 1 && path.size() >= 10 && path.size() <= 23;
}

// Keeps the order of the items and stops at the first bad one, so a partial list is not returned.
// The schemes stay empty until the fragments are parsed.
Result<std::vector<FileURI>> filesFromEnvelopeItems(const Context& ctx,
                                                    const std::vector<model::EnvelopeItem>& items) {
  std::vector<FileURI> files;
  files.reserve(items.size());
  for (const auto& item : items) {
    // The separate code lets the loaders tell a missing link, which they recover from, from a
    // malformed one, which ends the resolution.
    if (item.DigitalArchiveLink.empty())
      return fail(platform::errors::NewError(ctx, CodeDigitalArchiveURLMissing, "Envelope Item missing digital Archive link"));
    auto url = net::URL::Parse(item.DigitalArchiveLink);
    if (!url) return fail(srError(ctx, links::MessageUnableToParseFileURL, url.error()));
    files.push_back(FileURI{.URL = std::move(*url), .EncryptionScheme = {}, .ID = item.FileID, .Filename = item.Filename});
  }
  return files;
}

Result<std::vector<FileURI>> loadFilesFromLegacyFileQueryParams(const Context& ctx, std::string_view rawQuery) {
  // Malformed pairs are skipped, as the link's other parameters are still readable.
  const net::Values values = net::ParseQuery(rawQuery).values;
  std::vector<FileURI> files;
  for (const auto& [key, list] : values) {
    if (key != "file" && !key.starts_with("file-")) continue;
    // "file-" is 5 characters long, so "file-F5" gives the ID F5. A key such as "filename" has
    // already been skipped, as it is neither "file" nor starts with "file-".
    const std::string id = key == "file" ? std::string() : key.substr(5);
    // A repeated parameter yields one file per value. The values are already percent-decoded, so
    // "%23" in the link has become the "#" that starts the file link's own fragment.
    for (const auto& value : list) {
      auto url = net::URL::Parse(value);
      if (!url) return fail(srError(ctx, links::MessageUnableToParseFileURL, url.error()));
      files.push_back(FileURI{.URL = std::move(*url), .EncryptionScheme = {}, .ID = id, .Filename = ""});
    }
  }
  return files;
}

// The list must not be empty, and the result refers into it, so the list has to outlive the use of
// the result. Two separate passes are needed: a request the user signs wins even when one the user
// requested stands before it.
const model::SignatureRequestResponse& findMatchingSR(const Context& ctx,
                                                      const std::vector<model::SignatureRequestResponse>& requests,
                                                      const model::User& user) {
  for (const auto& sr : requests) {
    if (sr.Signer.UID == user.UID) {
      log::Debug(ctx, "Found SR with user as signer", log::String("sr_id", sr.ID));
      return sr;
    }
  }
  for (const auto& sr : requests) {
    if (sr.Requester.UID == user.UID) {
      log::Debug(ctx, "Found SR with user as requester", log::String("sr_id", sr.ID));
      return sr;
    }
  }
  log::Warn(ctx, "Matching SR not found, fallback to first SR", log::String("sr_id", requests.front().ID));
  return requests.front();
}

Result<links::EncryptionSchemeV1> decryptFileURL(const Context& ctx, const links::EncryptionSchemeV1& file,
                                                 const links::EncryptionSchemeV1& request, std::string_view password) {
  if (file.Type != links::EncDocEncKey)
    return fail(srError(ctx, fmt::format("Unexpected file encryption scheme got: {}, expected {}", file.Type,
                                         links::EncDocEncKey)));
  // Checked before any decoding, so a wrapped file key beside a plain request key fails with a
  // message naming both types instead of a decryption error.
  if (request.Type != links::KeyEncKey)
    return fail(srError(
        ctx, fmt::format("Unexpected sr encryption scheme got: {}, expected {}", request.Type, links::KeyEncKey)));
  auto encrypted = links::base64Decode(file.Key);
  if (!encrypted) return fail(srError(ctx, "Unable to decode encrypted file key SR URL", encrypted.error()));
  // The password unlocks only a wrapped request key; an unwrapped one ignores it, as unlocking
  // a document key does.
  const std::string_view unlock = request.PasswordEncryptionScheme.empty() ? std::string_view() : password;
  auto plain = crypt::DecryptFile(*encrypted, request.KeyInHex(ctx), unlock, request.PasswordEncryptionScheme);
  if (!plain) return fail(srError(ctx, "Unable decrypt encrypted file key", plain.error()));
  // The decrypted text is the document key in hex, not its raw bytes. A 32-byte key arrives as 64
  // hex digits and leaves as 44 characters of padded base64.
  auto key = crypt::HexDecode(*plain);
  if (!key) return fail(srError(ctx, "Unable decode decrypted document encryption key", key.error()));
  // Starting from a copy keeps the scheme's other fields; just the key and its type change.
  links::EncryptionSchemeV1 out = file;
  out.Key = crypt::Base64URLEncode(*key);
  out.Type = links::DocEncKey;
  return out;
}

Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, const api::ClientPtr& client,
                                                       const digitalArchivePdfProcessor* processor,
                                                       std::string_view link, std::string_view password,
                                                       const ResolveSignatureRequestURLOptions& options) {
  auto parsed = net::URL::Parse(link);
  // Logged before the parse check, so a link that does not parse shows up as an empty URL. Its raw
  // text is not logged, because it may hold a key.
  log::Debug(ctx, "parsing SR URL", log::String("url", parsed ? parsed->Redacted() : std::string()),
             log::Any("options", json::Json{{"ResolveSiblingFiles", options.ResolveSiblingFiles}}));
  if (!parsed) return fail(srError(ctx, "Unable to url.parse SR URL", parsed.error()));

  Resolution r{.ctx = ctx, .client = client, .processor = processorOrDefault(processor), .password = password,
               .options = options, .sr = {}};
  net::URL url = std::move(*parsed);
  // The test is a guess from the link's shape, and an error from the lookup ends the resolution.
  // This lookup goes through the caller's client, as no signer token has been read yet.
  if (isShortenedURL(url)) {
    log::Debug(ctx, "Detected probable shortened URL, resolving shortened URL", log::String("url", url.Redacted()));
    auto resolved = client->TryResolveShortenedURL(ctx, withoutFragment(url));
    if (!resolved) return fail(srError(ctx, "Unable to resolve shortened URL", resolved.error()));
    auto next = net::URL::Parse(*resolved);
    if (!next) return fail(srError(ctx, "Unable to url.parse resolved SR URL", next.error()));
    log::Debug(ctx, "Resolved shortened URL", log::String("url", next->Redacted()));
    // The fragment was held back from the server, so the key has to be put back here. It replaces
    // any fragment the target link has.
    next->SetFragment(url.Fragment());
    url = std::move(*next);
  }
  r.sr.URL = std::move(url);

  // Must follow the expansion: a short link's parameters are in its target.
  const net::Values query = net::ParseQuery(r.sr.URL.RawQuery).values;
  r.sr.SignatureRequestID = firstValue(query, "signatureRequestID");
  r.sr.SignerToken = firstValue(query, "signerToken");
  if (!r.sr.SignerToken.empty()) {
    log::Debug(ctx, "Detected signer token in URL, will use it in future requests");
    // Set before the files are loaded so that those requests carry the token. The caller's own
    // client pointer is left alone.
    r.client = client->WithAuthToken("Bearer " + r.sr.SignerToken);
  }

  log::Debug(ctx, "Loading files metadata");
  auto loaded = loadFilesMetadata(r, r.sr.SignatureRequestID);
  if (!loaded) return fail(loaded.error());
  r.sr.Files = std::move(loaded->files);
  log::Debug(ctx, "Loaded file metadata", log::Int("files_count", static_cast<std::int64_t>(r.sr.Files.size())));
  // The IDs differ when a 404 cleared the link's ID or when sibling files brought in the ID of
  // their request.
  if (loaded->signatureRequestID != r.sr.SignatureRequestID) {
    log::Debug(ctx, "Detected new SR ID, using it", log::String("sr_id", loaded->signatureRequestID));
    r.sr.SignatureRequestID = std::move(loaded->signatureRequestID);
  }

  log::Debug(ctx, "Parsing encryption schemes from fragments");
  if (auto res = parseEncryptionSchemesFromFragments(ctx, r.sr); !res) return fail(res.error());

  log::Debug(ctx, "decrypting File URLs", log::String("url", r.sr.URL.Redacted()),
             log::Int("password_length", static_cast<std::int64_t>(password.size())));
  if (auto res = decryptFileURLs(ctx, r.sr, password); !res) return fail(res.error());

  log::Debug(ctx, "converting to new format", log::String("url", r.sr.URL.Redacted()),
             log::Int("password_length", static_cast<std::int64_t>(password.size())));
  convertFragmentsToNewFormat(r.sr);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // result would be copied.
  return std::move(r.sr);
}

}  // namespace tess::pdf::client
