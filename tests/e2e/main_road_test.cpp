// The main road as `make demo` walks it, through the real binary against the fake platform as
// its program serves it (tests/fakeplatform/standalone_platform.hpp): register with a digital
// twin, download through the archive link that `info` prints, verify, revoke, verify again.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/process.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/standalone_platform.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Json;

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = fakeplatform::StandalonePlatform::Make();
    ASSERT_TRUE(made) << made.error().text();
    served = std::move(*made);
    const fs::path samples = fs::path(TESS_SOURCE_DIR) / "tests/pdfs/samples";
    served->Install(fake, ReadFile(samples / "template.pdf"));
    ASSERT_TRUE(fake.Start());
    dir = FreshTestDir("tess-e2e-main-road");
    fs::copy_file(samples / "sample.pdf", dir / "sample.pdf");
  }
  void TearDown() override {
    fake.Stop();
    fs::remove_all(dir);
  }
  // As the demo runs it: the local environment and the fake's address, no credentials.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--env", "local", "--api", fake.URL()});
    return RunTessellarium(args);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  fakeplatform::FakePlatform fake;
  std::unique_ptr<fakeplatform::StandalonePlatform> served;
  fs::path dir;
};

TEST_F(MainRoad, RegisterDownloadVerifyRevokeVerify) {
  auto reg = run({"register", "--digital-twin", "-o", path("registered.pdf"), path("sample.pdf")});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  const std::string registered = ReadFile(path("registered.pdf"));
  ASSERT_FALSE(registered.empty());

  auto info = run({"info", path("registered.pdf")});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string link = Json::parse(info.out).value("digital_archive_uri", "");
  ASSERT_NE(link.find('#'), std::string::npos) << info.out;

  // The archive link resolves to the stored copy: the same bytes as the registered file.
  auto down = run({"download", "-o", path("downloaded.pdf"), link});
  ASSERT_EQ(down.status, 0) << down.out << down.err;
  EXPECT_TRUE(ReadFile(path("downloaded.pdf")) == registered) << "the downloaded bytes differ from the registered file";

  // Registered, verified and authentic: status 0.
  auto first = run({"verify", path("registered.pdf")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  Json v = Json::parse(first.out);
  EXPECT_EQ(v["verified"], true);
  EXPECT_EQ(v["authentic"], true);
  EXPECT_EQ(v["file"]["status"], "registered");
  ASSERT_EQ(v["events"].size(), 1u);
  EXPECT_EQ(v["events"][0]["scope"], "register");
  EXPECT_EQ(v["issuer_address"], served->registrations.signer.IssuerAddress());
  EXPECT_EQ(v["issuer_name"], "Jane Example");

  auto revoke = run({"revoke", path("registered.pdf")});
  ASSERT_EQ(revoke.status, 0) << revoke.out << revoke.err;
  ASSERT_EQ(fake.Count("PUT", "/file/revoke"), 1u);

  // A revoked document still verifies (status 0); its record says "revoked".
  auto second = run({"verify", path("registered.pdf")});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  v = Json::parse(second.out);
  EXPECT_EQ(v["verified"], true);
  EXPECT_EQ(v["file"]["status"], "revoked");
  ASSERT_EQ(v["events"].size(), 2u);
  EXPECT_EQ(v["events"][1]["scope"], "revoke");

  // The original sample was never registered.
  auto unknown = run({"verify", path("sample.pdf")});
  EXPECT_EQ(unknown.status, 2) << unknown.out << unknown.err;
}

}  // namespace
}  // namespace tess::e2e
