/*
 * Binds an archive store and a sign platform to one fake server and builds the store URLs from
 * that server's address. The URL methods go through the pointer that Install sets, so Install has
 * to come before them.
 */
#include "tests/fakeplatform/legacy_routes.hpp"

namespace tess::fakeplatform {

LegacyRoutes::LegacyRoutes(std::shared_ptr<const TestPKI> pki) : sign_(std::move(pki)) {
  SetSignScript("pending", {"pending", "success"});
}

void LegacyRoutes::Install(FakePlatform& platform) {
  platform_ = &platform;
  archive_.Install(platform);
  sign_.Install(platform);
}

std::string LegacyRoutes::StoreBaseURL() const { return platform_->URL() + "/store/bucket/storage"; }

std::string LegacyRoutes::DownloadBaseURL() const { return StoreBaseURL() + "/document"; }

void LegacyRoutes::SetSignScript(std::string initial, std::vector<std::string> polls) {
  SignPlatform::Script s;
  s.initial = std::move(initial);
  s.polls = std::move(polls);
  s.algorithm = "SHA-512";
  s.remember = false;
  sign_.SetScript(std::move(s));
}

}  // namespace tess::fakeplatform
