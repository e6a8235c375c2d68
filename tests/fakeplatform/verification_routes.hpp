#pragma once
// The verification side of the platform, for tests: the verification record of a file and the
// download of one claim. Install it on a FakePlatform; every request stays in the platform's
// request record.
//
// Routes:
//   GET /file/<hash>/verify   the record set for <hash> (decoded path segment), the text in
//                             `recordTexts` first; 404 otherwise; waits `recordDelay` first
//   GET /claim/<hash>         the claim set for <hash>; 404 otherwise

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class VerificationRoutes {
 public:
  // Settings: change them before the calls they shape (read under the routes' lock).
  std::map<std::string, Json> records;  // file hash -> verification record
  // file hash -> verification record as text, sent as it is (for records no JSON value should
  // hold, such as RecordWithNestedClaim)
  std::map<std::string, std::string> recordTexts;
  std::map<std::string, Json> claims;   // claim hash -> claim document
  std::chrono::milliseconds recordDelay{0};

  // Installs the routes; the routes object must outlive the platform's server.
  void Install(FakePlatform& platform);

  void Set(const std::function<void(VerificationRoutes&)>& fn) {
    std::lock_guard lock(mu_);
    fn(*this);
  }

 private:
  mutable std::mutex mu_;
};

// The record's text with one more claim in its "claims" list: an object whose member "deep" is
// nested `depth` arrays deep.
std::string RecordWithNestedClaim(const Json& record, int depth);

}  // namespace tess::fakeplatform
