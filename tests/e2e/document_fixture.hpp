#pragma once
// The common ground of the document commands' end-to-end tests: the fake platform, a fresh
// folder holding a copy of the sample PDF, and the built binary run against the fake with an
// API key.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/process.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {

class DocumentFixture : public ::testing::Test {
 protected:
  // A fresh folder (named after `prefix` and the test) with the sample PDF as "sample.pdf".
  void makeDir(std::string_view prefix) {
    dir = FreshTestDir(prefix);
    std::filesystem::copy_file(SamplePath("sample.pdf"), dir / "sample.pdf");
  }
  // A user whose documents go to the external store `store` and whose archive links are short
  // links of the platform itself.
  void installStoreUser(fakeplatform::ArchiveStore& store, bool padesSign) {
    fake.On("GET", "/user", [&store, padesSign](const fakeplatform::Recorded& r, const std::smatch&) {
      fakeplatform::Json user = fakeplatform::FakePlatform::DefaultUser();
      user["features"]["digital_archive"]["shortener_url"] = "http://" + r.Header("Host");
      user["features"]["digital_archive"]["template_urls"] = {{"default", ""}};
      user["features"]["esigning"]["pades_sign"] = padesSign;
      user["features"]["document_store"] = {{"store_base_url", store.StoreBaseURL()},
                                            {"download_base_url", store.DownloadBaseURL()}};
      return fakeplatform::Answer::JSON(user);
    });
  }
  void TearDown() override {
    fake.Stop();
    std::filesystem::remove_all(dir);
  }

  ProcessResult run(std::vector<std::string> args, std::string stdinData = "") {
    args.insert(args.begin(), {"--api", fake.URL(), "--api-key", "key-123"});
    return RunTessellarium(args, {}, std::move(stdinData));
  }
  std::string path(std::string_view name) const { return (dir / std::string(name)).string(); }
  std::vector<std::string> names(const std::filesystem::path& d) const { return NamesIn(d); }
  std::vector<std::string> names() const { return NamesIn(dir); }

  static std::string SamplePath(std::string_view name) {
    return (std::filesystem::path(TESS_SOURCE_DIR) / "tests" / "pdfs" / "samples" / std::string(name)).string();
  }

  fakeplatform::FakePlatform fake;
  fakeplatform::DocumentRoutes docs;
  std::filesystem::path dir;
};

// The documents go to the external archive store `store`; archived() puts the sample there.
class StoreFixture : public DocumentFixture {
 protected:
  // Starts the fake platform with its defaults, the document routes and the store (for a user
  // without PAdES), and makes the folder (named after `prefix`) with the sample.
  void setUpStore(std::string_view prefix) {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.Install(fake);
    store.Install(fake);
    installStoreUser(store, false);
    makeDir(prefix);
  }
  // An archived copy of the sample (through the prepare command, encrypted with `key`, its bytes
  // in `bytes`) and its archive link, which carries the key. The platform's request record is
  // cleared afterwards.
  std::string archived(std::string& bytes, const std::string& key) {
    auto r = run({"prepare", "--upload", "--encryption-key", key, "-o", path("prepared.pdf"), path("sample.pdf")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    bytes = ReadFile(path("prepared.pdf"));
    auto info = run({"info", path("prepared.pdf")});
    EXPECT_EQ(info.status, 0) << info.err;
    const std::string uri = nlohmann::json::parse(info.out)["digital_archive_uri"];
    EXPECT_NE(uri.find('#'), std::string::npos);
    fake.ClearRequests();
    return uri;
  }

  fakeplatform::ArchiveStore store;
};

}  // namespace tess::e2e
