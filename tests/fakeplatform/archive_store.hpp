#pragma once
// The digital archive's side of the platform, for tests: the document store with versions, the
// platform's embedded storage, write locks, short links and signature-request records. Install
// it on a FakePlatform; every request stays in the platform's request record, and the state
// below says what was stored.
//
// Routes (BASE = platform URL):
//   POST /storage                                  embedded storage: stores the body, answers the
//                                                  new id as a JSON string
//   GET  /storage/<id>                             the stored bytes as they were posted
//   POST /lock/<bucket>/<id>/write[?skipLock=true] a write lock {"access_token", "expires_at",
//                                                  "issued_at"}; 423 while another lock holds
//   PUT  /store/bucket/<bucket>/document/<id>      the external store: "Authorization" must be
//        [?override=true]                          "Bearer " + the lock's token for that document,
//                                                  "If-Match" the current version ("" or "0" for a
//                                                  new one; 409 on a stale one); a successful
//                                                  write ends the lock;
//                                                  a new document or an override stores one packet,
//                                                  otherwise the body is appended as a packet
//   GET  /store/bucket/<bucket>/document/<id>      "Authorization" must be the document's key hash
//                                                  (403 otherwise); the body is the "TSL" stream of
//                                                  its packets ("raw" documents: the one packet's
//                                                  data alone), with "Tslm-Version" and
//                                                  "Tslm-Enc-Key-Hash" headers
//   POST /shortener                                registers {"identifier", "fileURL"}
//   GET  /<short id>  (9 to 22 URL-safe chars)     302 to the short link's target; 404 unknown
//   GET  /signature/request/<id>                   a signature request, 404 unknown
//   GET  /signature/<file id>/request              the requests of a file (a JSON list)

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class ArchiveStore {
 public:
  struct Document {
    std::vector<std::string> packets;  // each one encrypted document file as uploaded
    int version = 0;                   // 1 after the first store, +1 per append or override
    std::string keyHash;               // "Tslm-Enc-Key-Hash" of the first upload
    bool raw = false;                  // served as the first packet's bytes, without a header
  };
  struct Lock {
    std::string token;
    bool skipped = false;   // taken with skipLock=true
    bool released = false;  // a successful write ends the lock
    std::string holder{};   // the "Authorization" of the caller that took it
  };

  // Installs the routes (before or after the server starts). The store must outlive the
  // platform's server.
  void Install(FakePlatform& platform);

  // "BASE/store": the StoreBaseUrl of a document store on this platform.
  std::string StoreBaseURL() const;
  // "BASE/store/document": a DownloadBaseUrl ending in "/document".
  std::string DownloadBaseURL() const;

  // State (copies, under the store's lock).
  std::map<std::string, Document> Documents() const;           // by "bucket/id"
  std::map<std::string, std::string> Embedded() const;         // id -> bytes
  std::map<std::string, std::string> ShortLinks() const;       // identifier -> file URL
  std::map<std::string, Lock> Locks() const;                   // "bucket/id" -> lock

  // Seeding.
  void PutDocument(const std::string& bucket, const std::string& id, Document doc);
  // A short link whose GET answers 302 with Location `target` as it stands.
  void PutRedirect(const std::string& identifier, const std::string& target);
  // A registered short link: GET answers 302 with "<viewer>?file=<escaped file URL>".
  void PutShortLink(const std::string& identifier, const std::string& fileURL);
  void PutSignatureRequest(const Json& request);  // needs "id"
  void PutFileSignatureRequests(const std::string& fileID, const Json& list);
  // Held by someone else: the next lock of this document answers 423.
  void HoldLock(const std::string& bucket, const std::string& id);

  // Lock answers: each lock lives `lockLifetime` seconds from its issue time (the platform's
  // clock: `lockIssuedAt`, a fixed time when unset); lock calls after the first
  // `failLocksAfter` ones answer 500 (never when negative). Set before the calls they shape.
  std::int64_t lockLifetime = 300;
  std::function<std::int64_t()> lockIssuedAt;
  int failLocksAfter = -1;
  int LockCalls() const {
    std::lock_guard lk(mu_);
    return lockCalls_;
  }

  // The viewer address that registered short links redirect to.
  std::string viewer = "https://viewer.example/view";

 private:
  mutable std::mutex mu_;
  FakePlatform* platform_ = nullptr;
  std::map<std::string, Document> documents_;
  std::map<std::string, std::string> embedded_;
  std::map<std::string, std::string> shortLinks_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, Lock> locks_;
  std::map<std::string, Json> requests_;
  std::map<std::string, Json> fileRequests_;
  int counter_ = 0;
  int lockCalls_ = 0;
};

// The "TSL" packet stream of the given packets (the document store's writer).
std::string EncodePackets(const std::vector<std::string>& packets);

}  // namespace tess::fakeplatform
