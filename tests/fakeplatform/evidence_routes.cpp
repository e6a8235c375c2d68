/*
 * Serves signer identities and evidence archives out of maps that a test fills beforehand.
 */
#include "tests/fakeplatform/evidence_routes.hpp"

namespace tess::fakeplatform {

void EvidenceRoutes::Install(FakePlatform& platform) {
  platform.On("GET", "/file/([^/]+)/signature/identity", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    const std::string id = m[1].str();
    // Failures are looked up first, so a file present in both maps answers its failure status and
    // not its identities.
    if (auto f = failingFiles.find(id); f != failingFiles.end())
      return Answer::JSON({{"message", "identity lookup failed"}}, f->second);
    auto it = fileIdentities.find(id);
    if (it == fileIdentities.end()) return Answer::JSON({{"message", "file not found"}}, 404);
    return Answer::JSON(it->second);
  });
  platform.On("GET", "/user/identity/([^/]+)/evidence", [this](const Recorded&, const std::smatch& m) {
    std::lock_guard lk(mu_);
    auto it = evidence.find(m[1].str());
    if (it == evidence.end()) return Answer::JSON({{"message", "evidence not found"}}, 404);
    // The bytes go out as they stand in the map; nothing checks that they form a ZIP archive.
    return Answer::Text(it->second, 200, "application/zip");
  });
}

}  // namespace tess::fakeplatform
