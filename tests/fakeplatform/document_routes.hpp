#pragma once
// The document side of the platform, for tests: the calls of preparation, registration,
// revocation, access removal, identity verification and the claims export. Install it on a
// FakePlatform after InstallDefaults (its /user replaces the default one); every request stays
// in the platform's request record.
//
// Routes (BASE = the platform URL as the request's Host header names it):
//   GET    /user                          the default user; "digital_archive"."shortener_url" is
//                                         BASE + shortenerPath (no watermark template) and
//                                         "esigning"."pades_sign" is padesSign
//   POST   /file/register                 {"request_id": "req-N"} (N counts from 1), or {} when
//                                         requestIDs is off
//   GET    /file/register/status          ?request_id=...: the next of `statuses` for that
//                                         request (the last one repeats), with no signatures
//   POST   /file                          201 (the form announcement)
//   PUT    /file/revoke                   200
//   DELETE /file/<id>/access              204
//   POST   /user/identity/verify          the posted identity with "uid" "ident-1" and
//                                         "verification_url" "https://ident.example/start/ident-1"
//   GET    /user/identity/<id>            {"uid": id, "status": identityStatus, ...}
//   GET    /claim                         one {"claim_hash", "file_hash", "scope"} per claim
//   GET    /claim/<hash>                  the claim; 404 for hashes in `missingClaims`

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class DocumentRoutes {
 public:
  // Settings: change them before the calls they shape (read under the routes' lock).
  bool padesSign = false;
  // The user's "shortener_url" is BASE + this path. With "" the archive links are BASE/<id>,
  // which the client takes for short links and resolves (ArchiveStore answers them).
  std::string shortenerPath = "/shortener";
  bool requestIDs = true;
  std::vector<std::string> statuses = {"pending", "success"};
  std::vector<std::pair<std::string, Json>> claims;  // hash -> claim document, in list order
  std::set<std::string> missingClaims;
  Json identity = Json::object();  // extra members of GET /user/identity/<id>
  std::string identityStatus = "pending";
  // Called with each registration (POST /file/register) and revocation (PUT /file/revoke)
  // before it is answered, outside the routes' lock.
  std::function<void(const Recorded&)> onRegister;
  std::function<void(const Recorded&)> onRevoke;

  // Installs the routes; the routes object must outlive the platform's server.
  void Install(FakePlatform& platform);

  // How often each request id was asked for its status.
  std::map<std::string, int> StatusQuestions() const;

 private:
  mutable std::mutex mu_;
  int registrations_ = 0;
  std::map<std::string, int> asked_;
};

}  // namespace tess::fakeplatform
