// Archive download: the documents behind a one-shot process link, a signature-request link or
// an archive link, decrypted, as one document or as a zip archive built in memory; the
// concurrent lookup of the signer identities of several files; the link helpers both share.
#include <cctype>
#include <deque>

#include "base/slice.hpp"
#include "cli/service/internal.hpp"
#include "cli/service/zip_lib.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;

// ---- zip archives in memory ----

struct MemoryZip::Impl {
  // The loaded libzip functions; null when loading failed, in which case the two handles below
  // stay null as well.
  const ZipLib* z = nullptr;
  // The memory buffer the archive is written to. This object holds its own reference, released in
  // the destructor.
  zip_source_t* src = nullptr;
  // Set while entries can be added; null after a successful Finish or a failed open, which is how
  // Add and Finish recognise a finished archive.
  zip_t* za = nullptr;
  // A deque because growing it at the end leaves existing strings in place: libzip keeps pointers
  // to their bytes, and a short string stores its bytes inside the object itself.
  std::deque<std::string> data;  // entry bytes, alive until the archive is written
  // A constructor cannot return a failure, so it is kept here and reported by Add and Finish.
  std::optional<Err> openError;
};

// Opens an empty archive over a growable memory buffer. If any step fails, `za` stays null and
// openError holds the reason.
MemoryZip::MemoryZip() : impl_(std::make_unique<Impl>()) {
  auto lib = LoadZip();
  if (!lib) {
    impl_->openError = lib.error();
    return;
  }
  const ZipLib* z = impl_->z = *lib;
  zip_error_t ze;
  z->error_init(&ze);
  impl_->src = z->source_buffer_create(nullptr, 0, 0, &ze);
  if (impl_->src != nullptr) {
    // On success the archive takes over the source; on failure it still belongs to the caller,
    // hence the free below.
    impl_->za = z->open_from_source(impl_->src, ZIP_TRUNCATE, &ze);
    if (impl_->za == nullptr) {
      z->source_free(impl_->src);
      impl_->src = nullptr;
    } else {
      // Adds a second reference, because closing or discarding the archive drops the first.
      // Without it the buffer would be gone before Finish reads it.
      z->source_keep(impl_->src);  // the bytes are read back after zip_close
    }
  }
  // The message text belongs to `ze`, so it is copied before error_fini releases it.
  if (impl_->za == nullptr) impl_->openError = Err::text(fmt::format("zip: {}", z->error_strerror(&ze)));
  z->error_fini(&ze);
}

// `za` is still set if Finish was not called or its close failed; discarding drops the archive
// without writing it and releases its reference to the source. The second call then releases the
// one kept by the constructor.
MemoryZip::~MemoryZip() {
  const ZipLib* z = impl_->z;
  if (impl_->za != nullptr) z->discard(impl_->za);
  if (impl_->src != nullptr) z->source_free(impl_->src);
}

// Registers the entry but does not compress it yet: libzip reads the bytes when the archive is
// closed, so they are moved into `data` and stay there. libzip refuses a name that is already in
// the archive, which is why callers pass names through uniqueEntryName.
Result<void> MemoryZip::Add(const std::string& name, std::string data, bool zeroTime) {
  if (impl_->openError) return fail(*impl_->openError);
  if (impl_->za == nullptr) return fail("zip: archive already finished");
  const ZipLib* z = impl_->z;
  const std::string& kept = impl_->data.emplace_back(std::move(data));
  // The last argument, 0, tells libzip not to free the bytes; the deque owns them.
  zip_source_t* s = z->source_buffer(impl_->za, kept.data(), kept.size(), 0);
  if (s == nullptr) return fail(fmt::format("zip entry {}: {}", name, z->strerror(impl_->za)));
  // Once the entry is added, the archive owns the source; only after a failure must it be freed
  // here.
  const zip_int64_t idx = z->file_add(impl_->za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    z->source_free(s);
    return fail(fmt::format("zip entry {}: {}", name, z->strerror(impl_->za)));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  if (z->set_file_compression(impl_->za, i, ZIP_CM_DEFLATE, 0) != 0)
    return fail(fmt::format("zip entry {}: {}", name, z->strerror(impl_->za)));
  if (zeroTime && z->file_set_dostime(impl_->za, i, 0, 0, 0) != 0)
    return fail(fmt::format("zip entry {}: {}", name, z->strerror(impl_->za)));
  return {};
}

// Writes the archive and returns its bytes. It works once: after success `za` is null, and a
// further Add or Finish fails.
Result<std::string> MemoryZip::Finish() {
  if (impl_->openError) return fail(*impl_->openError);
  if (impl_->za == nullptr) return fail("zip: archive already finished");
  const ZipLib* z = impl_->z;
  // libzip writes nothing for an archive without entries (and then has no source to read the
  // result from): such an archive is its end record alone.
  if (z->get_num_entries(impl_->za, 0) == 0) {
    z->discard(impl_->za);
    impl_->za = nullptr;
    // 4 signature bytes and 18 zero bytes make 22, the size of an end record with no entries and
    // no comment. The explicit length fixes how many bytes of the literal are taken.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  // Compression and writing happen here. A successful close frees the archive, so the pointer is
  // cleared to keep the destructor from discarding it again; after a failure it is still valid and
  // left to the destructor.
  if (z->close(impl_->za) != 0) return fail(fmt::format("zip: {}", z->strerror(impl_->za)));
  impl_->za = nullptr;
  zip_source_t* src = impl_->src;
  if (z->source_open(src) < 0) return fail(fmt::format("zip: {}", z->error_strerror(z->source_error(src))));
  std::string out;
  char buf[65536];
  for (;;) {
    const zip_int64_t n = z->source_read(src, buf, sizeof buf);
    if (n < 0) {
      z->source_close(src);
      return fail(fmt::format("zip: {}", z->error_strerror(z->source_error(src))));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  z->source_close(src);
  return out;
}

// Reduces a name from outside to a bare file name: "docs\C:report.pdf" becomes "C:report.pdf",
// then "report.pdf". An empty result means that nothing usable was left, and the caller picks a
// substitute.
std::string safeEntryName(std::string_view name) {
  // The last element after either separator; a drive prefix ("C:") goes too.
  const auto sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name = name.substr(sep + 1);
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  std::string out;
  // Read as unsigned char, so that UTF-8 bytes from 0x80 up do not turn negative and get dropped
  // as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) continue;
    out.push_back(static_cast<char>(c));
  }
  // Catches names such as "." and "..", which mean directories, along with empty and blank ones.
  if (out.find_first_not_of(". ") == std::string::npos) return "";
  return out;
}

// Returns the name, or the first free numbered form, and records it in `taken`: a second "a.pdf"
// becomes "a (2).pdf" and a third "a (3).pdf". The number goes before the last extension; a name
// whose only dot comes first, such as ".env", counts as having none and becomes ".env (2)".
std::string uniqueEntryName(std::string name, std::set<std::string>& taken) {
  if (taken.insert(name).second) return name;
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (taken.insert(candidate).second) return candidate;
  }
}

// ---- links ----

const Err ErrNoProcessID = Err::marker("no process_id found in URL");

// Without a '#', find gives npos and the whole link is returned.
std::string removeURLFragment(std::string_view link) { return std::string(link.substr(0, link.find('#'))); }

bool isValidURL(std::string_view link) {
  if (link.empty()) return false;
  // A leading '/' is accepted as a path without parsing; other links need a scheme.
  if (link.front() == '/') return true;
  auto u = net::URL::Parse(link);
  return u && !u->Scheme.empty();
}

namespace {

// Gives the query parameters of a link. A link without '?' yields an empty map, not a failure, so
// callers can tell a missing parameter from an invalid link.
Result<net::Values> requestQuery(std::string_view link) {
  if (!isValidURL(link)) return fail(fmt::format("parse \"{}\": invalid URI for request", RedactURL(link)));
  // The fragment is cut off first, so a '?' inside it is not mistaken for the start of the query.
  std::string_view rest = link.substr(0, link.find('#'));
  const auto q = rest.find('?');
  if (q == std::string_view::npos) return net::Values{};
  return net::ParseQuery(rest.substr(q + 1)).values;
}

// Null when the key is absent; "t=" gives a pointer to an empty string instead. The pointer refers
// into `v` and must not outlive it.
const std::string* firstValue(const net::Values& v, const std::string& key) {
  auto it = v.find(key);
  if (it == v.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

Err finalizeError(const Context& ctx, const Err& cause) {
  return errors::NewError(ctx, errors::CodeUnknownError, "Unable to finalize zip file", cause);
}

}  // namespace

// A non-empty "t" wins over "signerToken": "?t=&signerToken=abc" gives "abc". With neither, the
// result is an empty string and still a success.
Result<std::string> getSignerToken(std::string_view link) {
  auto q = requestQuery(link);
  if (!q) return fail(q.error());
  if (const auto* t = firstValue(*q, "t"); t && !t->empty()) return *t;
  if (const auto* t = firstValue(*q, "signerToken")) return *t;
  return std::string();
}

Result<std::string> getProcessID(std::string_view link) {
  auto q = requestQuery(link);
  if (!q) return fail(q.error());
  const auto* id = firstValue(*q, "process_id");
  // An empty "process_id=" is treated like a missing one. The marker error lets IsOneShotURL tell
  // this case from an invalid link.
  if (id == nullptr || id->empty()) return fail(ErrNoProcessID);
  return *id;
}

Result<std::string> getURLFragment(std::string_view link) {
  auto u = net::URL::Parse(link);
  if (!u) return fail("uri is malformated");
  const std::string& f = u->Fragment();
  // Only the part before the first '&' counts: "#key&x=1" gives "key". A link without a fragment
  // gives an empty string.
  return f.substr(0, f.find('&'));
}

// Looks up the files in parallel and merges the results without repeats. A file answered with 404
// contributes nothing; any other failure fails the whole call.
Result<std::vector<api::Identity>> getIdentitiesByFileIDs(const Context& ctx, const std::vector<std::string>& fileIDs,
                                                          const api::Client& client) {
  log::Info(ctx, "Got file IDs", log::Any("file_ids", json::Json(fileIDs)));
  // One slot per file, so the result is in file order whatever order the lookups end in.
  auto perFile = ParTryMap(ctx, fileIDs, [&client](const Context& c, const std::string& id)
                               -> Result<std::vector<api::Identity>> {
    auto found = client.GetFileIdentities(c, id);
    if (!found) {
      if (errors::IsStatusCode(found.error(), 404)) {
        log::Debug(c, "An identity couldn't be found", log::String("file_id", id));
        return std::vector<api::Identity>{};
      }
      return fail(found.error());
    }
    log::Debug(c, "Found identities for file", log::Int("identities_count", static_cast<std::int64_t>(found->size())),
               log::String("file_id", id));
    return std::move(*found);
  });
  if (!perFile) {
    log::Error(ctx, "Detected error", log::ErrorAttr(perFile.error()));
    return fail(perFile.error());
  }
  std::vector<api::Identity> out;
  std::set<std::string> seen;
  for (auto& list : *perFile) {
    for (auto& id : list) {
      // The first occurrence of a UID is kept: lists A,B and B,C give A,B,C. The set copies the
      // UID before the identity is moved out.
      if (seen.insert(id.UID).second) out.push_back(std::move(id));
    }
  }
  return out;
}

// ---- download ----

namespace {

// Fetches the documents of the process one after another and packs them into a zip, even if there
// is just one. The first failed fetch ends the download without a partial archive.
Result<DownloadResult> oneShotDownload(const Context& ctx, const Service& s, const std::string& link) {
  auto id = getProcessID(link);
  if (!id) return fail(id.error());
  if (!s.oneshotClient) return fail(NotImplemented(ctx));
  auto process = s.oneshotClient->GetProcess(ctx, *id);
  if (!process) return fail(process.error());
  const auto& docs = process->Process.Output.Documents;
  if (docs.empty()) return fail("no signed documents found");
  MemoryZip zip;
  std::set<std::string> taken;
  int unnamed = 0;
  for (const auto& d : docs) {
    log::Debug(ctx, "Fetching document", log::String("document_url", RedactURL(d.URL)));
    auto key = getURLFragment(link);
    if (!key) return fail(key.error());
    // The key comes from the process link and replaces any fragment of the document's own URL:
    // "doc1#old" with the link fragment "K" is fetched as "doc1#K".
    auto fetched = s.archiveService->FetchDocument(ctx, removeURLFragment(d.URL) + "#" + *key, "");
    if (!fetched) return fail(fetched.error());
    std::string name = safeEntryName(d.Filename);
    // The counter grows only for documents without a usable name, so they are numbered 1, 2, ...
    // wherever they stand in the list.
    if (name.empty()) name = fmt::format("Unknown-name-{}.pdf", ++unnamed);
    if (auto r = zip.Add(uniqueEntryName(std::move(name), taken), std::move(fetched->content)); !r)
      return fail(r.error());
  }
  auto bytes = zip.Finish();
  if (!bytes) return fail(finalizeError(ctx, bytes.error()));
  return DownloadResult{.Zip = std::make_shared<cli::pdf::MemoryDocument>(std::move(*bytes))};
}

Result<DownloadResult> tessellariumDownload(const Context& ctx, const Service& s, const std::string& link,
                                            const std::string& password) {
  log::Debug(ctx, "Attempt to download file");
  auto resolved = s.tslmV2Client->ResolveSignatureRequestURL(ctx, link, password);
  if (!resolved) return fail(resolved.error());
  log::Debug(ctx, "Detected DA urls", log::Int("file_urls_count", static_cast<std::int64_t>(resolved->Files.size())));
  // A single file is returned as the document itself; any other number goes into a zip.
  if (resolved->Files.size() == 1) {
    auto fetched = s.archiveService->FetchDocument(ctx, resolved->Files.front().URL.String(), password);
    if (!fetched) return fail(fetched.error());
    return DownloadResult{.Document = std::make_shared<cli::pdf::MemoryDocument>(std::move(fetched->content))};
  }
  MemoryZip zip;
  std::set<std::string> taken;
  int unnamed = 0;
  api::ClientPtr signerClient;
  for (const auto& f : resolved->Files) {
    const std::string fileURL = f.URL.String();
    log::Debug(ctx, "Fetching document", log::String("file_url", RedactURL(fileURL)));
    auto fetched = s.archiveService->FetchDocument(ctx, fileURL, password);
    if (!fetched) return fail(fetched.error());
    std::string name = safeEntryName(f.Filename);
    if (name.empty() && !f.ID.empty()) {
      // Built at the first file that needs a name lookup and reused afterwards. It carries the
      // signer token from the resolved link in place of the client's own authorization.
      if (!signerClient) signerClient = s.apiClient->WithAuthToken("Bearer " + resolved->SignerToken);
      auto record = signerClient->File(ctx, f.ID);
      if (record) {
        name = safeEntryName(record->Name);
      } else {
        // A failed name lookup does not stop the download; the file gets a numbered placeholder
        // name below.
        log::Warn(ctx, "File could not be retrieved", log::String("file_id", f.ID), log::ErrorAttr(record.error()));
      }
    }
    if (name.empty()) {
      log::Warn(ctx, "Could not retrieve filename for file.", log::String("file_url", RedactURL(fileURL)));
      name = fmt::format("Unknown-name-{}.pdf", ++unnamed);
    }
    if (auto r = zip.Add(uniqueEntryName(std::move(name), taken), std::move(fetched->content)); !r)
      return fail(r.error());
  }
  auto bytes = zip.Finish();
  if (!bytes) return fail(finalizeError(ctx, bytes.error()));
  return DownloadResult{.Zip = std::make_shared<cli::pdf::MemoryDocument>(std::move(*bytes))};
}

}  // namespace

Result<DownloadResult> Service::Download(const Context& ctx, const std::string& link,
                                         const std::string& password) const {
  auto oneShot = IsOneShotURL(link);
  if (!oneShot) return fail(oneShot.error());
  // The password is not used on this path: the key for one-shot documents is in the link's
  // fragment.
  if (*oneShot) return oneShotDownload(ctx, *this, link);
  return tessellariumDownload(ctx, *this, link, password);
}

// True with a process id and false when there is none; a link that is not valid is a failure, so
// Download stops instead of trying it as a signature request.
Result<bool> Service::IsOneShotURL(const std::string& link) const {
  auto id = getProcessID(link);
  if (id) return true;
  if (Is(id.error(), ErrNoProcessID)) return false;
  return fail(id.error());
}

}  // namespace tess::cli::service
