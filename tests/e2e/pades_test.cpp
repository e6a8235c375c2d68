// PAdES signing through the real binary: a PAdES user's `sign` of a prepared document that lives
// in an external document store, under the archive's write lock; what reaches the platform, the
// archived version and the output, checked by pdfsig and qpdf.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <ctime>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/pdf/processor.hpp"
#include "tests/e2e/document_fixture.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/sign_platform.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kKey = "3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a8f1c6a3e5b7d9f0a2c4e6b8d0f1a";

int shell(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

class PadesSigning : public DocumentFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.padesSign = true;
    docs.Install(fake);
    store.Install(fake);
    auto pki = fakeplatform::TestPKI::Make();
    ASSERT_TRUE(pki) << pki.error().text();
    sign = std::make_unique<fakeplatform::SignPlatform>(*pki);
    sign->Install(fake);
    sign->SetScript({.initial = "pending", .polls = {"success"}});
    store.lockIssuedAt = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    installStoreUser(store, true);
    makeDir("tess-e2e-pades");

    // A prepared document, archived in the external store.
    auto r = run({"prepare", "--scope", "sign", "--upload", "--encryption-key", kKey, "-o", path("prepared.pdf"),
                  path("sample.pdf")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto archived = store.Documents();
    ASSERT_EQ(archived.size(), 1u);
    docKey = archived.begin()->first;
    fake.ClearRequests();
  }

  // The platform calls of the signing, in order, without the account calls around them.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) {
      const std::string& p = r.path;
      if (p.starts_with("/user") || p == "/config" || p == "/health" || p.starts_with("/metric")) continue;
      std::string kind;
      if (p == "/setting") kind = "/setting";
      else if (p == "/signature") kind = "/signature";
      else if (r.method == "GET" && p.find('/', 1) == std::string::npos) kind = "resolve";
      else if (p.starts_with("/lock/")) kind = "lock";
      else if (r.method == "GET" && p.starts_with("/store/")) kind = "archive GET";
      else if (r.method == "PUT" && p.starts_with("/store/")) kind = "PUT";
      else if (r.method == "POST" && p == "/file/sign") kind = "/file/sign";
      else if (r.method == "GET" && p.starts_with("/file/sign/")) kind = "poll";
      else kind = r.method + " " + p;
      if (out.empty() || out.back() != kind) out.push_back(kind);
    }
    return out;
  }

  fakeplatform::ArchiveStore store;
  std::unique_ptr<fakeplatform::SignPlatform> sign;
  std::string docKey;
};

TEST_F(PadesSigning, SignsAndAppendsTheSignedVersionUnderTheLock) {
  const std::string unsignedBytes = ReadFile(path("prepared.pdf"));
  auto r = run({"sign", "--encryption-key", kKey, "-o", path("signed.pdf"), path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // resolve, lock, archive GET (each transfer resolves the short link first), the signing, and
  // the store's own lock before the upload.
  EXPECT_EQ(calls(), (std::vector<std::string>{"resolve", "lock", "resolve", "archive GET", "/setting", "/signature",
                                               "/file/sign", "poll", "resolve", "lock", "PUT"}));
  EXPECT_EQ(fake.Count("POST", "/file/register"), 0u);
  auto requests = fake.Requests("POST", "/file/sign");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Param("legal_weight"), "ses");

  const std::string out = ReadFile(path("signed.pdf"));
  ASSERT_GT(out.size(), unsignedBytes.size());
  EXPECT_TRUE(out.compare(0, unsignedBytes.size(), unsignedBytes) == 0);

  // The upload is the encrypted tail, sent against the archived version.
  auto puts = fake.Requests("PUT", "/store/bucket/storage/document/" + docKey.substr(docKey.find('/') + 1));
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("If-Match"), "1");
  cli::pdf::MemoryDocument encrypted(puts[0].body);
  auto plain = cli::pdf::defaultProcessor().Decrypt(encrypted, kKey, "", "");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_TRUE((*plain)->bytes() == out.substr(unsignedBytes.size()));
  EXPECT_EQ(store.Documents()[docKey].version, 2);

  // Outside checkers accept the output.
  EXPECT_EQ(shell("qpdf --check " + path("signed.pdf")), 0);
  FILE* p = ::popen(("pdfsig " + path("signed.pdf") + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string verdict;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) verdict.append(buf, n);
  ::pclose(p);
  EXPECT_THAT(verdict, HasSubstr("Signature is Valid.")) << verdict;

  // The archive link's key never reached the logs.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("#"))) << r.err;
}

TEST_F(PadesSigning, NewerArchivedVersionStopsBeforeSigning) {
  // Someone appended a version in the meantime: the archived copy no longer matches.
  auto doc = store.Documents()[docKey];
  auto signedElsewhere = run({"sign", "--encryption-key", kKey, "-o", path("other.pdf"), path("prepared.pdf")});
  ASSERT_EQ(signedElsewhere.status, 0) << signedElsewhere.out << signedElsewhere.err;
  fake.ClearRequests();
  const int before = store.Documents()[docKey].version;

  auto r = run({"sign", "--encryption-key", kKey, "-o", path("signed.pdf"), path("prepared.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("da_have_newer_version"));
  EXPECT_TRUE(sign->SignRequests().size() == 1u) << "only the earlier signing sent a sign request";
  EXPECT_EQ(fake.Count("POST", "/file/sign"), 0u);
  for (const auto& req : fake.Requests()) EXPECT_NE(req.method, "PUT") << req.path;
  EXPECT_EQ(store.Documents()[docKey].version, before);
  EXPECT_FALSE(fs::exists(path("signed.pdf")));
}

TEST_F(PadesSigning, NewerVersionStoredWhileSigningIsTheSameCodedError) {
  // Another signer's version reached the archive after the check: the final PUT meets 409.
  fake.Once("PUT", "/store/.*", fakeplatform::Answer::JSON({{"message", "stale version"}}, 409));
  auto r = run({"sign", "--encryption-key", kKey, "-o", path("signed.pdf"), path("prepared.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\"error_code\": \"da_have_newer_version\"")) << r.out;
  EXPECT_EQ(fake.Count("PUT", "/store/bucket/storage/document/" + docKey.substr(docKey.find('/') + 1)), 1u);
  EXPECT_EQ(store.Documents()[docKey].version, 1);
  EXPECT_FALSE(fs::exists(path("signed.pdf")));
}

TEST_F(PadesSigning, ShortLockIsRenewedDuringSlowSigningAndNotAfter) {
  store.lockLifetime = 2;  // renewed after 1.6 s
  sign->SetScript({.initial = "pending", .polls = {"pending", "pending", "success"}});
  auto r = run({"sign", "--encryption-key", kKey, "-o", path("signed.pdf"), path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The first lock, at least one renewal, and the store's lock before the upload.
  const int locks = store.LockCalls();
  EXPECT_GE(locks, 4) << r.err;
  EXPECT_EQ(store.Documents()[docKey].version, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(store.LockCalls(), locks) << "no renewal after the command returned";
}

TEST_F(PadesSigning, FailedRenewalStopsBeforeTheUpload) {
  store.lockLifetime = 2;
  store.failLocksAfter = store.LockCalls() + 1;  // the first lock of the signing, then failures
  sign->SetScript({.initial = "pending", .polls = {"pending", "pending", "success"}});
  auto r = run({"sign", "--encryption-key", kKey, "-o", path("signed.pdf"), path("prepared.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("failed_to_lock_document"));
  for (const auto& req : fake.Requests()) EXPECT_NE(req.method, "PUT") << req.path;
  EXPECT_EQ(store.Documents()[docKey].version, 1);
  EXPECT_FALSE(fs::exists(path("signed.pdf")));
}

TEST_F(PadesSigning, ASignalWhileTheLockIsHeldGivesItUp) {
  store.lockLifetime = 2;  // renewed every 1.6 s while it is held
  sign->SetScript({.initial = "pending", .polls = std::vector<std::string>(60, "pending")});
  const auto before = names();
  harness::ServerProcess proc;
  ASSERT_TRUE(proc.Start({"--api", fake.URL(), "--api-key", "key-123", "sign", "--encryption-key", kKey, "-o",
                          path("signed.pdf"), path("prepared.pdf")}));
  // Signing waits for the signer under the lock.
  ASSERT_TRUE(fake.WaitFor(
      [](const std::vector<fakeplatform::Recorded>& reqs) {
        for (const auto& r : reqs)
          if (r.method == "GET" && r.path.starts_with("/file/sign/")) return true;
        return false;
      },
      std::chrono::seconds(60)))
      << proc.State();
  ::kill(proc.Pid(), SIGTERM);
  EXPECT_EQ(proc.Wait(std::chrono::seconds(20)), 143) << proc.State();
  // The lock is no longer renewed, nothing was stored, and the folder is as it was.
  const int locks = store.LockCalls();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(store.LockCalls(), locks);
  for (const auto& req : fake.Requests()) EXPECT_NE(req.method, "PUT") << req.path;
  EXPECT_EQ(store.Documents()[docKey].version, 1);
  EXPECT_EQ(names(), before);
}

}  // namespace
}  // namespace tess::e2e
