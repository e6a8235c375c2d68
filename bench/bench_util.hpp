#pragma once
// Scaffolding shared by the benchmarks: hand-written test documents and a scratch folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

namespace tess::bench {

// A PDF written object by object (numbered from 1), with an exact cross-reference table.
class PdfObjects {
 public:
  PdfObjects() : out_("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n") {}

  // The next object: a dictionary (or other value) `head`, followed by a stream when given.
  void add(std::string_view head, const std::string* stream = nullptr) {
    offsets_.push_back(out_.size());
    out_ += fmt::format("{} 0 obj\n{}", offsets_.size(), head);
    if (stream != nullptr) {
      out_ += "\nstream\n";
      out_ += *stream;
      out_ += "\nendstream";
    }
    out_ += "\nendobj\n";
  }

  // The finished file, with object 1 as its catalog and `info` as its Info dictionary.
  std::string finish(std::size_t info) && {
    std::size_t xref = out_.size();
    out_ += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
    for (auto o : offsets_) out_ += fmt::format("{:010} 00000 n \n", o);
    out_ += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1,
                        info, xref);
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<std::size_t> offsets_;
};

// A scratch folder "<name>-<pid>" in the temporary directory, removed when the value ends.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name)
      : path_(std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, getpid())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tess::bench
