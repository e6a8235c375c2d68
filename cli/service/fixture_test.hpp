/*
 * Gives each test a running fake platform and a service connected to it, while the sample PDFs are
 * shared through a static directory. The suite setup fills that directory; the per-test setup then
 * installs the routes, starts the platform and builds the service from its URL, and the teardown
 * stops it. Tests read samples by name and check the recorded calls by method and path prefix.
 */
#pragma once
// The service under test: built by NewService against a fake platform with the document routes,
// on a fake clock; the sample PDFs of tests/pdfs/make.sh made once per test program.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/service/service.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::service::testing {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::Json;
using fakeplatform::Recorded;

inline std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline DocumentPtr docOf(std::string bytes) { return std::make_shared<cli::pdf::MemoryDocument>(std::move(bytes)); }

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory is shared by every suite derived from this class, so later suites return here
    // and reuse the PDFs.
    if (dir_ != nullptr) return;
    std::string tmpl = (fs::temp_directory_path() / "tess-service-XXXXXX").string();
    // mkdtemp replaces the X's inside `tmpl` itself, so the lines below see the final path.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = new fs::path(tmpl);
    std::string cmd = fmt::format("bash '{}/tests/pdfs/make.sh' '{}' > /dev/null 2>&1", TESS_SOURCE_DIR, tmpl);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static std::string pdf(const std::string& name) { return readFile(*dir_ / (name + ".pdf")); }
  static const fs::path& dir() { return *dir_; }

  void SetUp() override {
    platform_.InstallDefaults();
    routes_.Install(platform_);
    ASSERT_TRUE(platform_.Start());
    config::Config cfg;
    cfg.ApiURL = platform_.URL();
    config::LoginParams login;
    login.ApiURL = platform_.URL();
    login.AuthValue = "Bearer svc-token";
    auto s = NewService(ctx_, cfg, login);
    ASSERT_TRUE(s) << s.error().text();
    svc_ = std::move(*s);
    // The service only points at the clock. `clock_` is declared before `svc_` and therefore
    // outlives it.
    svc_.clock = &clock_;
  }
  void TearDown() override { platform_.Stop(); }

  // The requests of a method whose path starts with `prefix`.
  std::vector<Recorded> requests(std::string_view method, std::string_view prefix) const {
    std::vector<Recorded> out;
    for (auto& r : platform_.Requests())
      if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
    return out;
  }

  Context ctx_;
  FakeClock clock_;
  fakeplatform::FakePlatform platform_;
  fakeplatform::DocumentRoutes routes_;
  Service svc_;
  // Null until the suite setup has run; pdf() and dir() dereference it unchecked.
  static inline fs::path* dir_ = nullptr;
};

// 64 hex digits, a key of 32 bytes.
inline constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

}  // namespace tess::cli::service::testing
