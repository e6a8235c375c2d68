// Concurrent preparations through `tessellarium server`: 32 parallel POST /prepare requests in
// mixed languages each get a signature page in their own language, none fails, and the server's
// memory stays steady over further rounds.
#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using harness::Reply;

struct Language {
  std::string tag;
  std::string subTitle;  // the signature page's line under its title
};

const std::array<Language, 4> kLanguages = {{
    {"de", "Dieses Dokument wurde elektronisch signiert von:"},
    {"en", "This document has been electronically signed by:"},
    {"fr", "Ce document a été signé électroniquement par :"},
    {"it", "Questo documento è stato firmato elettronicamente da:"},
}};

std::string pdfText(const fs::path& pdf) {
  ProcessOptions opts;
  opts.argv = {"/usr/bin/pdftotext", "-enc", "UTF-8", pdf.string(), "-"};
  opts.env = BaseEnv();
  auto r = RunProcess(opts);
  return r ? r->out : std::string();
}

// Text extraction may break a line where the page does; compare with single blanks.
std::string squeeze(std::string s) {
  std::string out;
  for (char c : s) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

class ServerPrepareConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    // The signature page of a PAdES preparation (scope "sign") is written in the request's language.
    docs.padesSign = true;
    docs.Install(fake);
    dir = fs::temp_directory_path() / ("tess-e2e-prepconc-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = harness::freePort();
    ASSERT_TRUE(server.Start(harness::serverArgs(fake.URL(), port),
                             // Two allocator arenas: with one per worker thread (glibc's default)
                             // the resident size climbs for several rounds as new workers take
                             // requests, which would hide a leak behind a loose bound.
                             {{"MALLOC_ARENA_MAX", "2"}}));
    ASSERT_TRUE(server.WaitListening(port)) << server.Err();
  }
  void TearDown() override {
    server.Stop();
    fake.Stop();
    fs::remove_all(dir);
  }

  // One round of `n` parallel preparations, language i % 4 for request i. Every problem found is
  // reported as a test failure naming the request.
  void round(int roundNo, int n = 32) {
    const std::string sample = (fs::path(TESS_SOURCE_DIR) / "tests" / "pdfs" / "samples" / "sample.pdf").string();
    std::vector<Reply> replies(static_cast<std::size_t>(n));
    {
      std::vector<std::jthread> clients;
      for (int i = 0; i < n; ++i) {
        clients.emplace_back([&, i] {
          replies[std::size_t(i)] =
              harness::curl(dir, port, "POST", "/prepare?scope=sign",
                            {"-H", "Accept-Language: " + kLanguages[std::size_t(i) % 4].tag, "-H",
                             "Content-Type: application/pdf", "--data-binary", "@" + sample});
        });
      }
    }
    for (int i = 0; i < n; ++i) {
      const Language& lang = kLanguages[std::size_t(i) % 4];
      SCOPED_TRACE(fmt::format("round {} request {} ({})", roundNo, i, lang.tag));
      const Reply& r = replies[std::size_t(i)];
      ASSERT_EQ(r.status, 200) << r.body;
      ASSERT_EQ(r.Header("content-type"), "application/pdf");
      const fs::path out = dir / fmt::format("prepared-{}-{}.pdf", roundNo, i);
      std::ofstream(out, std::ios::binary) << r.body;
      const std::string text = squeeze(pdfText(out));
      EXPECT_THAT(text, ::testing::HasSubstr(lang.subTitle));
      for (const Language& other : kLanguages) {
        if (other.tag != lang.tag) {
          EXPECT_EQ(text.find(other.subTitle), std::string::npos) << other.tag;
        }
      }
      fs::remove(out);
    }
  }

  fakeplatform::FakePlatform fake;
  fakeplatform::DocumentRoutes docs;
  harness::ServerProcess server;
  fs::path dir;
  int port = 0;
};

TEST_F(ServerPrepareConcurrency, EachRequestGetsItsOwnLanguageAndMemoryStaysSteady) {
  // Three rounds to warm up: the shared caches of themes and translations and the allocator's
  // arenas reach their size. Both readings are taken once the server has gone idle and given the
  // free memory of its heaps back, so that they do not depend on how far a round's requests
  // happened to overlap.
  for (int i = 1; i <= 3; ++i) round(i);
  const long before = server.SettledRSSKiB();
  ASSERT_GT(before, 0);
  for (int i = 4; i <= 7; ++i) round(i);
  const long after = server.SettledRSSKiB();
  ASSERT_GT(after, 0);
  RecordProperty("rss_kib_after_warm_up", static_cast<int>(before));
  RecordProperty("rss_kib_after_four_more_rounds", static_cast<int>(after));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer's allocator holds freed memory back (quarantine, per-thread caches), and
  // ThreadSanitizer's shadow memory grows with every address the program touches, so the
  // resident size is no measure of steadiness there: only runaway growth is caught.
  const long bound = before + before / 2;
#else
  // 128 further documents. Steady use moves the resident size by a megabyte or two; growth that
  // comes with every request (a document, a page, a font or theme kept per call) exceeds this.
  const long bound = before + 12 * 1024;
#endif
  EXPECT_LT(after, bound) << "RSS " << before << " KiB -> " << after << " KiB";
  EXPECT_EQ(server.Output().find("unexpected error"), std::string::npos) << server.Output();
}

}  // namespace
}  // namespace tess::e2e
