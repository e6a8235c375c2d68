#pragma once
// What the fake-platform program serves (main.cpp), for the end-to-end test of the same road:
// the defaults, the remote signer, the document routes, the frame template when one is given,
// short links that resolve to the documents stored under them, and verification records that
// follow the registrations and revocations it receives.

#include <memory>
#include <string>

#include "base/result.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/registration_records.hpp"
#include "tests/fakeplatform/sign_platform.hpp"
#include "tests/fakeplatform/template_routes.hpp"
#include "tests/fakeplatform/test_pki.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::fakeplatform {

class StandalonePlatform {
 public:
  static Result<std::unique_ptr<StandalonePlatform>> Make();

  // Installs every route on `platform` (before its server starts); `templatePdf` empty: no frame
  // template. This object must outlive the platform's server.
  void Install(FakePlatform& platform, const std::string& templatePdf);

  ArchiveStore store;  // the embedded storage and the short links (BASE/<id>)
  DocumentRoutes documents;
  TemplateRoutes templates;
  VerificationRoutes verification;
  RegistrationRecords registrations;

 private:
  explicit StandalonePlatform(std::shared_ptr<const TestPKI> pki) : signing_(std::move(pki)) {}
  SignPlatform signing_;
};

}  // namespace tess::fakeplatform
