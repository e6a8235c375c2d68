// A command stopped by SIGINT, SIGTERM or SIGHUP: `register --digital-twin` of a 200 MB document,
// signalled while it reads and frames the document, while it writes and encrypts it, and while
// the upload waits for the platform's answer. Whenever the signal comes, the process ends with
// 128 + the signal's number and the folder holds what it held before: no staged output, and an
// existing output untouched.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/document_fixture.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/template_routes.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Answer;
using fakeplatform::Recorded;

// A one-page PDF whose page shows a gray image of `width` x `height` random bytes, stored
// (deflate blocks without compression), so the file is as large as the image and writing it
// costs no compression. Written in pieces: the test never holds the whole file.
void writeLargePdf(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> offsets;
  std::uint64_t at = 0;
  auto put = [&](std::string_view s) {
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
    at += s.size();
  };
  auto object = [&](std::string_view body) {
    offsets.push_back(at);
    put(fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body));
  };
  put("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 R >> >> "
         "/Contents 4 0 R >>");
  const std::string content = "q 500 0 0 390 47 400 cm /Im0 Do Q\n";
  object(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));

  const std::uint64_t raw = std::uint64_t(width) * height;
  constexpr std::uint64_t kBlock = 65535;
  const std::uint64_t blocks = (raw + kBlock - 1) / kBlock;
  const std::uint64_t length = 2 + blocks * 5 + raw + 4;
  offsets.push_back(at);
  put(fmt::format("5 0 obj\n<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>\nstream\n",
                  width, height, length));
  put(std::string_view("\x78\x01", 2));
  std::uint32_t a = 1, b = 0;  // Adler-32 of the image bytes
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::string block;
  for (std::uint64_t done = 0; done < raw;) {
    const auto n = static_cast<std::uint16_t>(std::min(kBlock, raw - done));
    const bool last = done + n == raw;
    const char head[5] = {static_cast<char>(last ? 1 : 0), static_cast<char>(n & 0xff), static_cast<char>(n >> 8),
                          static_cast<char>(~n & 0xff), static_cast<char>((~n >> 8) & 0xff)};
    put(std::string_view(head, 5));
    block.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      block[i] = static_cast<char>(state >> 24);
      a = (a + static_cast<unsigned char>(block[i])) % 65521;
      b = (b + a) % 65521;
    }
    put(block);
    done += n;
  }
  const std::uint32_t adler = (b << 16) | a;
  const char sum[4] = {static_cast<char>(adler >> 24), static_cast<char>(adler >> 16), static_cast<char>(adler >> 8),
                       static_cast<char>(adler)};
  put(std::string_view(sum, 4));
  put("\nendstream\nendobj\n");

  const std::uint64_t xref = at;
  put(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
  for (auto o : offsets) put(fmt::format("{:010} 00000 n \n", o));
  put(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref));
}

class InterruptedCommands : public DocumentFixture {
 protected:
  void SetUp() override {
    templates.templatePdf = ReadFile(SamplePath("template.pdf"));
    ASSERT_FALSE(templates.templatePdf.empty());
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.Install(fake);
    templates.Install(fake, docs);
    makeDir("tess-e2e-interrupt");
  }

  // Waits (up to two minutes) until `ready` holds; false when the process ended first.
  static bool waitUntil(harness::ServerProcess& proc, const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      if (ready()) return true;
      if (!proc.Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool staged() const {
    for (const auto& n : names()) {
      if (n.find(".tmp-") != std::string::npos) return true;
    }
    return false;
  }

  fakeplatform::TemplateRoutes templates;
};

TEST_F(InterruptedCommands, ASignalEndsTheRunAndRemovesItsStagedOutput) {
  writeLargePdf(path("big.pdf"), 16384, 12800);  // 200 MiB of image
  ASSERT_GE(fs::file_size(path("big.pdf")), 200u << 20);
  WriteFile(path("existing.pdf"), "keep me");

  struct Case {
    std::string moment;
    int sig;
    std::string output;
    std::function<bool()> ready;
  };
  const std::vector<Case> cases = {
      {"while the input is read and framed (the output just staged)", SIGINT, "new.pdf", [this] { return staged(); }},
      {"while the framed document is written and encrypted", SIGTERM, "existing.pdf",
       [this] { return staged() && fake.Count("GET", "/templates/frame.pdf") > 0; }},
      {"while the upload waits for the platform", SIGHUP, "new.pdf",
       [this] { return fake.Count("POST", "/storage") > 0; }},
  };
  // The platform takes its time to answer the upload: only a run that stops on the signal ends
  // before it.
  Answer slow = Answer::JSON("stored");
  slow.delay = std::chrono::minutes(3);
  fake.On("POST", "/storage", slow);

  const std::vector<std::string> before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    fake.ClearRequests();
    harness::ServerProcess proc;
    ASSERT_TRUE(proc.Start({"--api", fake.URL(), "--api-key", "key-123", "register", "--digital-twin", "-o",
                            path(c.output), path("big.pdf")}));
    ASSERT_TRUE(waitUntil(proc, c.ready)) << proc.State();
    const bool uploaded = fake.Count("POST", "/storage") > 0;
    ::kill(proc.Pid(), c.sig);
    const auto signalled = std::chrono::steady_clock::now();
    const int status = proc.Wait(std::chrono::seconds(60));
    EXPECT_EQ(status, 128 + c.sig) << proc.State();
    // The run stopped at the signal: no registration went out, and an upload that was waiting
    // for its answer was given up well before the platform answered.
    EXPECT_EQ(fake.Count("POST", "/file/register"), 0u);
    if (uploaded) {
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(ReadFile(path("existing.pdf")), "keep me");
    EXPECT_THAT(proc.Output(), ::testing::Not(::testing::HasSubstr("Error:"))) << "a signal is no failure report";
  }
}

}  // namespace
}  // namespace tess::e2e
