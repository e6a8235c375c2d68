#pragma once
// The platform as the legacy document module sees it, for tests: the archive store (embedded
// storage, write locks on bucket "storage", the external store, short links) and the sign
// requests, answered with a CMS over each document's "pades" SHA-512 digest.
//
// The legacy external store writes to "<StoreBaseUrl>/document/<id>" and takes its lock at
// "/lock/storage/<id>/write"; StoreBaseURL() names the archive store's bucket "storage", so both
// meet the same document. Every request stays in the platform's request record.

#include <memory>
#include <string>

#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/sign_platform.hpp"
#include "tests/fakeplatform/test_pki.hpp"

namespace tess::fakeplatform {

class LegacyRoutes {
 public:
  explicit LegacyRoutes(std::shared_ptr<const TestPKI> pki);

  // Installs the archive store and the sign routes; the object must outlive the server.
  void Install(FakePlatform& platform);

  // "BASE/store/bucket/storage" and "BASE/store/bucket/storage/document".
  std::string StoreBaseURL() const;
  std::string DownloadBaseURL() const;

  // The sign script: the first answer's status and the polls' states (see SignPlatform).
  void SetSignScript(std::string initial, std::vector<std::string> polls);

  ArchiveStore& Archive() { return archive_; }
  SignPlatform& Sign() { return sign_; }

 private:
  FakePlatform* platform_ = nullptr;
  ArchiveStore archive_;
  SignPlatform sign_;
};

}  // namespace tess::fakeplatform
