#pragma once
// Helpers shared by the writer's tests: temporary files, running checker programs, sample PDFs.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/wait.h>
#include <unistd.h>

namespace tess::pdf::writer::testing {

// The archive link and document key that the writer's tests prepare documents with.
inline constexpr const char* kLink = "https://archive.example.com/d/AbCdEfGhIjK";
inline constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

inline std::shared_ptr<const std::string> shared(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

// The document as qpdf writes it with a fixed /ID, so that equal documents give equal bytes.
inline std::string written(QPDF& pdf) {
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.setStaticID(true);
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

struct CmdResult {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs a shell command; `out` holds its standard output, and its standard error too unless
// stderrToo is false.
inline CmdResult run(const std::string& cmd, bool stderrToo = true) {
  CmdResult r;
  FILE* p = popen((cmd + (stderrToo ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
}

// A temporary folder removed when the value ends.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tess-writer-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A small PDF with `pages` pages, each showing "Page N" in Helvetica, with an Info dictionary.
// The cross-reference table is computed exactly.
inline std::string samplePdf(int pages = 2, const std::string& title = "Sample") {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offs;
  auto obj = [&](const std::string& body) {
    offs.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offs.size(), body);
  };
  // 1 catalog, 2 pages, 3 font, 4 info, then page/content pairs
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  obj(fmt::format("<< /Title ({}) /Producer (tests) >>", title));
  for (int i = 0; i < pages; ++i) {
    obj(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    6 + 2 * i));
    std::string content = fmt::format("BT /F1 24 Tf 72 720 Td (Page {}) Tj ET", i + 1);
    obj(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offs.size() + 1);
  for (auto o : offs) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n", offs.size() + 1, xref);
  return out;
}

}  // namespace tess::pdf::writer::testing
