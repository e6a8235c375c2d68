#pragma once
// Shared helpers of the reader tests: the generated test PDFs and running checker tools.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tess::pdf::reader::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Standard output of a shell command line built by the test from fixed parts and paths.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The directory with the PDFs of tests/pdfs/make.sh, generated once per test run.
struct TempDir {
  std::filesystem::path path;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline const std::filesystem::path& pdfDir() {
  static const TempDir dir{[] {
    auto d = std::filesystem::temp_directory_path() / ("tess-reader-pdfs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    int rc = std::system((std::string("bash ") + TESS_TEST_PDFS_SCRIPT + " " + d.string() + " >/dev/null").c_str());
    EXPECT_EQ(rc, 0) << "tests/pdfs/make.sh failed";
    return d;
  }()};
  return dir.path;
}

inline std::string pdf(const std::string& name) { return readFile(pdfDir() / name); }

}  // namespace tess::pdf::reader::testing
