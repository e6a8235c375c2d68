/*
 * Plays the platform's storage side for tests: embedded storage, write locks, versioned documents,
 * short links and signature requests, all held in memory. Install registers the handlers on a fake
 * platform and keeps a pointer to it, so it must run before the base URLs are asked for, and the
 * store must outlive the handlers' use. An upload takes two steps: the lock route hands out a
 * token, and the document route demands that token and releases the lock once the body is stored.
 * Handlers and test-side methods share the maps under one mutex, and the getters return copies.
 */
#include "tests/fakeplatform/archive_store.hpp"

#include <fmt/format.h>

namespace tess::fakeplatform {

namespace {

// Escapes a value for use in a query, byte by byte: "a b/c" becomes "a%20b%2Fc". A space becomes
// %20, not a plus sign.
std::string formEscape(std::string_view s) {
  std::string out;
  // The bytes must be unsigned: std::isalnum is undefined for negative values other than EOF.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Answer message(int status, std::string_view text) { return Answer::JSON({{"message", text}}, status); }

}  // namespace

// Joins the packets into one stream. Each gets an 8-byte header: "TSL", a byte 1 and the length in
// four bytes, highest first, so 258 bytes give 00 00 01 02. No packets give an empty string.
std::string EncodePackets(const std::vector<std::string>& packets) {
  std::string out;
  std::size_t total = 0;
  for (const auto& p : packets) total += 8 + p.size();
  out.reserve(total);
  for (const auto& p : packets) {
    out += "TSL";
    out += static_cast<char>(1);
    const auto n = static_cast<std::uint32_t>(p.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += p;
  }
  return out;
}

std::string ArchiveStore::StoreBaseURL() const { return platform_->URL() + "/store"; }

std::string ArchiveStore::DownloadBaseURL() const { return platform_->URL() + "/store/document"; }

std::map<std::string, ArchiveStore::Document> ArchiveStore::Documents() const {
  std::lock_guard lk(mu_);
  return documents_;
}
std::map<std::string, std::string> ArchiveStore::Embedded() const {
  std::lock_guard lk(mu_);
  return embedded_;
}
std::map<std::string, std::string> ArchiveStore::ShortLinks() const {
  std::lock_guard lk(mu_);
  return shortLinks_;
}
std::map<std::string, ArchiveStore::Lock> ArchiveStore::Locks() const {
  std::lock_guard lk(mu_);
  return locks_;
}

// Stores a document directly, without lock or version check, and replaces one already there. The
// key has the form the routes build from their two path segments.
void ArchiveStore::PutDocument(const std::string& bucket, const std::string& id, Document doc) {
  std::lock_guard lk(mu_);
  documents_[bucket + "/" + id] = std::move(doc);
}
// The target is sent back unchanged, while a short link leads through the viewer's address.
void ArchiveStore::PutRedirect(const std::string& identifier, const std::string& target) {
  std::lock_guard lk(mu_);
  redirects_[identifier] = target;
}
void ArchiveStore::PutShortLink(const std::string& identifier, const std::string& fileURL) {
  std::lock_guard lk(mu_);
  shortLinks_[identifier] = fileURL;
}
void ArchiveStore::PutSignatureRequest(const Json& request) {
  std::lock_guard lk(mu_);
  requests_[request.at("id").get<std::string>()] = request;
}
void ArchiveStore::PutFileSignatureRequests(const std::string& fileID, const Json& list) {
  std::lock_guard lk(mu_);
  fileRequests_[fileID] = list;
}
// The holder differs from any client's Authorization value, barring that very text, so a lock
// request gets 423 unless it sets skipLock.
void ArchiveStore::HoldLock(const std::string& bucket, const std::string& id) {
  std::lock_guard lk(mu_);
  locks_[bucket + "/" + id] = Lock{.token = "held-elsewhere", .skipped = false, .holder = "someone else"};
}

void ArchiveStore::Install(FakePlatform& p) {
  platform_ = &p;

  // The platform's embedded storage.
  p.On("POST", "/storage", [this](const Recorded& r, const std::smatch&) {
    std::lock_guard lk(mu_);
    // Locks draw on the same counter, so the numbers can have gaps: the lock after emb0001 is
    // lock-token-2.
    std::string id = fmt::format("emb{:04d}", ++counter_);
    embedded_[id] = r.body;
    return Answer::JSON(Json(id));
  });
  p.On("GET", "/storage/([^/]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = embedded_.find(m[1].str());
    if (it == embedded_.end()) return message(404, "not found");
    return Answer::Text(it->second, 200, "application/octet-stream");
  });

  // Write locks.
  p.On("POST", "/lock/([^/]+)/([^/]+)/write", [this](const Recorded& r, const std::smatch& m) {
    std::lock_guard lk(mu_);
    const std::string key = m[1].str() + "/" + m[2].str();
    const bool skip = r.Param("skipLock") == "true";
    auto held = locks_.find(key);
    const std::string holder = r.Header("Authorization");
    ++lockCalls_;
    // A negative limit turns this off. With 2, two calls pass and the third fails; refused calls
    // count too.
    if (failLocksAfter >= 0 && lockCalls_ > failLocksAfter) return message(500, "lock service unavailable");
    // The holder of a live lock may take it again (a renewal); anyone else waits for its end.
    if (!skip && held != locks_.end() && !held->second.skipped && !held->second.released &&
        held->second.holder != holder)
      return message(423, "document is locked");
    Lock lock{.token = fmt::format("lock-token-{}", ++counter_), .skipped = skip, .holder = holder};
    // The new lock replaces the old one, so an earlier token for this document stops working,
    // after a renewal as well.
    locks_[key] = lock;
    // The times are only reported. The upload route checks the token and the released flag, not
    // the expiry.
    const std::int64_t issued = lockIssuedAt ? lockIssuedAt() : 1900000000;
    return Answer::JSON({{"access_token", lock.token}, {"expires_at", issued + lockLifetime}, {"issued_at", issued}});
  });

  // The external document store.
  p.On("PUT", "/store/bucket/([^/]+)/document/([^/]+)", [this](const Recorded& r, const std::smatch& m) {
    std::lock_guard lk(mu_);
    const std::string key = m[1].str() + "/" + m[2].str();
    auto lock = locks_.find(key);
    // A token serves one successful upload. The refusals below leave the lock held, so the client
    // can try again with the same token.
    if (lock == locks_.end() || lock->second.released || r.Header("Authorization") != "Bearer " + lock->second.token)
      return message(401, "missing or wrong lock token");
    // An empty "If-Match" (a new document) arrives as no header: the server drops empty values.
    const std::string ifMatch = r.Header("If-Match");
    const bool override = r.Param("override") == "true";
    auto doc = documents_.find(key);
    if (doc == documents_.end()) {
      // For a new document, no version or "0" is accepted; any other value claims a version that
      // does not exist.
      if (!ifMatch.empty() && ifMatch != "0") return message(409, "document does not exist in this version");
      documents_[key] = Document{.packets = {r.body}, .version = 1, .keyHash = r.Header("Tslm-Enc-Key-Hash")};
      lock->second.released = true;
      return Answer::Status(201);
    }
    // With version 3 stored, "3" is accepted and leads to version 4, while "2" or a missing header
    // gets 409.
    if (ifMatch != std::to_string(doc->second.version)) return message(409, "stale version");
    if (r.Header("Tslm-Enc-Key-Hash") != doc->second.keyHash) return message(403, "key hash differs");
    // An override drops the earlier packets, but the version still goes up: two uploads and then
    // an override leave one packet at version 3.
    if (override)
      doc->second.packets = {r.body};
    else
      doc->second.packets.push_back(r.body);
    doc->second.version++;
    lock->second.released = true;
    return Answer::Status(200);
  });
  p.On("GET", "/store/bucket/([^/]+)/document/([^/]+)", [this](const Recorded& r, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto doc = documents_.find(m[1].str() + "/" + m[2].str());
    if (doc == documents_.end()) return message(404, "not found");
    // Reading needs no lock. The header holds the key hash itself, without "Bearer ".
    if (r.Header("Authorization") != doc->second.keyHash) return message(403, "wrong key hash");
    // A raw document is sent as its first packet without the header; otherwise the packets are
    // framed and joined.
    Answer a = Answer::Text(doc->second.raw && !doc->second.packets.empty() ? doc->second.packets.front()
                                                                            : EncodePackets(doc->second.packets),
                            200, "application/octet-stream");
    // A client that took every header for metadata would pick up X-Other as well.
    a.headers = {{"Tslm-Version", std::to_string(doc->second.version)},
                 {"Tslm-Enc-Key-Hash", doc->second.keyHash},
                 {"X-Other", "not metadata"}};
    return a;
  });

  // Short links.
  p.On("POST", "/shortener", [this](const Recorded& r, const std::smatch&) {
    auto body = r.BodyJSON();
    if (!body || !body->is_object() || !body->contains("identifier") || !body->contains("fileURL"))
      return message(400, "bad shortener request");
    std::lock_guard lk(mu_);
    shortLinks_[(*body)["identifier"].get<std::string>()] = (*body)["fileURL"].get<std::string>();
    return Answer::Status(200);
  });
  // The minimum of nine characters keeps short paths such as /config out of this route.
  p.On("GET", "/([A-Za-z0-9_-]{9,22})", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    // A redirect set by the test wins over a short link with the same identifier.
    if (auto it = redirects_.find(m[1].str()); it != redirects_.end()) return Answer::Redirect(it->second);
    if (auto it = shortLinks_.find(m[1].str()); it != shortLinks_.end())
      return Answer::Redirect(viewer + "?file=" + formEscape(it->second));
    return message(404, "unknown short link");
  });

  // Signature requests.
  p.On("GET", "/signature/request/([^/]+)", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = requests_.find(m[1].str());
    if (it == requests_.end()) return message(404, "signature request not found");
    return Answer::JSON(it->second);
  });
  p.On("GET", "/signature/([^/]+)/request", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = fileRequests_.find(m[1].str());
    // A file without requests gives an empty list and not a 404, unlike an unknown request above.
    return Answer::JSON(it == fileRequests_.end() ? Json::array() : it->second);
  });
}

}  // namespace tess::fakeplatform
