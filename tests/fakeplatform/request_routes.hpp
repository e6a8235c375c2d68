#pragma once
// The signature-request side of the platform, for tests: creation batches, the created requests
// and their envelope items, listing by file, reading, comments, editing, added envelope items,
// reminders and cancellation. Install it on a FakePlatform after InstallDefaults, DocumentRoutes
// and ArchiveStore (its signature-request routes replace the store's); every request stays in the
// platform's request record.
//
// Routes (BASE = the platform URL):
//   POST   /signature/no-id/request          a creation batch: each signer becomes a request
//                                           "sr-N" (N counts from 1) with signer uid "uid-N",
//                                           signer token "tok-N", reserved id "res-N" when
//                                           reservedIDs is on and app domain `appDomain`; the
//                                           request is listed under each envelope item's
//                                           "file_id"
//   GET    /signature/request/<id>          the request, 404 unknown
//   GET    /signature/<file id>/request     the file's requests (a JSON list); 404 for a file id
//                                           that has none
//   GET    /signature/request/<id>/comment  the request's comments ([] when none)
//   GET    /signing-processes/<id>/comment  a signing process's comments; 404 for ids in
//                                           hiddenProcesses
//   POST   /signature/request               edit {"id", "name", "email"}: 200
//   POST   /signature/request/<id>/envelopeitems
//                                           {"new_envelope_items": [...]}: appended to the request
//                                           as envelope items ("file_url" becomes "link"); 404
//                                           unknown
//   POST   /signing-processes/send-invitation
//                                           a reminder: 200
//   DELETE /signature/<file id>/<signer uid> cancels that signer's request of the file; 404 when
//                                           there is none
//   DELETE /file/<file id>/signature/request cancels all requests of the file; 404 when none

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class RequestRoutes {
 public:
  // Settings: change them before the calls they shape (read under the routes' lock).
  std::string appDomain = "https://app.example/?lang=en";
  bool reservedIDs = false;
  std::set<std::string> hiddenProcesses;

  // Installs the routes; the routes object must outlive the platform's server.
  void Install(FakePlatform& platform);

  // State (copies, under the routes' lock).
  std::vector<Json> Batches() const;              // the creation batches as posted
  std::map<std::string, Json> Requests() const;   // by request id
  // Seeding: a request record (needs "id"), listed under the given file ids in the given order.
  void PutRequest(const Json& request, const std::vector<std::string>& fileIDs);
  void PutComments(const std::string& requestID, const Json& comments);
  void PutProcessComments(const std::string& processID, const Json& comments);

 private:
  mutable std::mutex mu_;
  int created_ = 0;
  std::vector<Json> batches_;
  std::map<std::string, Json> requests_;
  std::map<std::string, std::vector<std::string>> byFile_;  // file id -> request ids
  std::map<std::string, Json> comments_;
  std::map<std::string, Json> processComments_;
};

}  // namespace tess::fakeplatform
