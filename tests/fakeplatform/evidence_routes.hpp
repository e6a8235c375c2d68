#pragma once
// The signer identities of files and their evidence archives, for tests. Install it on a
// FakePlatform after DocumentRoutes; every request stays in the platform's request record.
//
// Routes:
//   GET /file/<id>/signature/identity   the identities of that file (a JSON list); 404 for a file
//                                       in neither map, `status` for one in `failingFiles`
//   GET /user/identity/<id>/evidence    the identity's evidence bytes; 404 for an unknown one

#include <map>
#include <mutex>
#include <string>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class EvidenceRoutes {
 public:
  // Set before the calls they shape.
  std::map<std::string, Json> fileIdentities;   // file id -> list of identities
  std::map<std::string, int> failingFiles;      // file id -> status answered
  std::map<std::string, std::string> evidence;  // identity uid -> evidence bytes

  // Installs the routes; the object must outlive the platform's server.
  void Install(FakePlatform& platform);

 private:
  std::mutex mu_;
};

}  // namespace tess::fakeplatform
