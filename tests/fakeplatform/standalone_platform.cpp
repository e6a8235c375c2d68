/*
 * Makes the certificates the signer needs, then registers the route groups on one platform,
 * defaults first and registrations last.
 */
#include "tests/fakeplatform/standalone_platform.hpp"

namespace tess::fakeplatform {

Result<std::unique_ptr<StandalonePlatform>> StandalonePlatform::Make() {
  auto pki = TestPKI::Make();
  if (!pki) return fail(pki.error());
  return std::unique_ptr<StandalonePlatform>(new StandalonePlatform(*pki));
}

void StandalonePlatform::Install(FakePlatform& platform, const std::string& templatePdf) {
  platform.InstallDefaults();
  signing_.Install(platform);
  store.Install(platform);
  documents.shortenerPath = "";
  documents.Install(platform);
  // Templates come after documents because their /user handler replaces the one installed there;
  // without a template the documents' handler stays.
  if (!templatePdf.empty()) {
    templates.templatePdf = templatePdf;
    templates.Install(platform, documents);
  }
  verification.Install(platform);
  registrations.Install(platform, documents, verification);
}

}  // namespace tess::fakeplatform
