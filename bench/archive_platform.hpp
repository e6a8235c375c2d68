#pragma once
// The fake platform of the signing benchmarks: a PAdES user with a digital archive and a document
// store, whose signer answers "success" at once; used in process by sign_bench.cpp and as the
// program bench_archive_platform by sign_archived.sh.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/sign_platform.hpp"

namespace tess::bench {

class ArchivePlatform {
 public:
  // Starts the platform on host:port (0: a port the system chooses); false when it cannot.
  bool Start(const std::string& host = "127.0.0.1", int port = 0) {
    using tess::fakeplatform::Answer;
    if (!fake.Start(host, port)) return false;
    fake.InstallDefaults();
    docs_.padesSign = true;
    docs_.Install(fake);
    store_.Install(fake);
    auto pki = tess::fakeplatform::TestPKI::Make();
    if (!pki) return false;
    sign_ = std::make_unique<tess::fakeplatform::SignPlatform>(*pki);
    sign_->Install(fake);
    sign_->SetScript({.initial = "success", .polls = {"success"}, .remember = false});
    store_.lockIssuedAt = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    fake.On("GET", "/user", [this](const tess::fakeplatform::Recorded& r, const std::smatch&) {
      auto user = tess::fakeplatform::FakePlatform::DefaultUser();
      user["features"]["digital_archive"]["shortener_url"] = "http://" + r.Header("Host");
      user["features"]["digital_archive"]["template_urls"] = {{"default", ""}};
      user["features"]["esigning"]["pades_sign"] = true;
      user["features"]["document_store"] = {{"store_base_url", store_.StoreBaseURL()},
                                            {"download_base_url", store_.DownloadBaseURL()}};
      return Answer::JSON(user);
    });
    return true;
  }
  ~ArchivePlatform() { fake.Stop(); }  // before the routes it calls go

  tess::fakeplatform::FakePlatform fake;

 private:
  tess::fakeplatform::DocumentRoutes docs_;
  tess::fakeplatform::ArchiveStore store_;
  std::unique_ptr<tess::fakeplatform::SignPlatform> sign_;
};

}  // namespace tess::bench
