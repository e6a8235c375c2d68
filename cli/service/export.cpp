// Claims export: every claim of the account as one JSON entry of a zip archive. The archive is
// written to a temporary file beside the output and renamed over it only once it is complete;
// a failed export leaves the output as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <set>

#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "cli/service/internal.hpp"
#include "cli/service/zip_lib.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;

namespace {

// "0x" and 64 hex digits: the only names that become entries.
bool isClaimHash(std::string_view s) {
  if (s.size() != 66 || s[0] != '0' || s[1] != 'x') return false;
  for (char c : s.substr(2))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whole numbers as integers (1, not 1.0), as a generic JSON writer gives them.
json::Json integralNumbers(json::Json j) {
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) return json::Json(static_cast<std::int64_t>(d));
  } else if (j.is_structured()) {
    for (auto& v : j) v = integralNumbers(std::move(v));
  }
  return j;
}

// Done/total on the error stream when it is a terminal.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), tty_(::isatty(STDERR_FILENO) == 1) { draw(); }
  void Add() {
    ++done_;
    draw();
  }
  void Finish() {
    if (tty_) std::cerr << "\n";
  }

 private:
  void draw() const {
    if (tty_) std::cerr << "\rExporting claims " << done_ << "/" << total_ << std::flush;
  }
  std::size_t total_, done_ = 0;
  bool tty_;
};

// An empty zip archive: the end-of-central-directory record alone (libzip writes no file for an
// archive without entries).
constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};

// A temporary file beside `path`, removed on destruction unless released.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) interrupt::RemoveTemp(path);
  }
};

Err sysErr(std::string_view what, const std::string& path, int err) {
  return Err::text(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Copies the finished archive into a target that is not a regular file.
Result<void> copyInto(const std::string& from, const std::string& target, const std::string& shown) {
  std::string bytes = readFile(from);
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysErr("open", shown, errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return fail(sysErr("write", shown, e));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(sysErr("close", shown, errno));
  return {};
}

}  // namespace

Result<void> Service::ExportClaims(const Context& ctx, const std::string& outputPath) const {
  auto list = apiClient->ClaimMetadata(ctx);
  if (!list) return fail(list.error());

  namespace fs = std::filesystem;
  // The output keeps its mode when it exists (a symlink is followed to its target); a new one
  // gets 0660 under the umask.
  std::string target = outputPath;
  std::error_code ec;
  if (fs::is_symlink(outputPath, ec)) {
    auto resolved = fs::canonical(outputPath, ec);
    if (!ec) target = resolved.string();
  }
  struct stat st{};
  mode_t mode;
  // Anything but a regular file (/dev/stdout, a FIFO) gets the finished archive written in place.
  bool inPlace = false;
  if (::stat(target.c_str(), &st) == 0) {
    inPlace = !S_ISREG(st.st_mode);
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0660 & ~mask;
  }
  fs::path dir = inPlace ? fs::temp_directory_path() : fs::path(target).parent_path();
  if (dir.empty()) dir = ".";
  std::string templ = (dir / ("." + fs::path(target).filename().string() + ".XXXXXX")).string();
  int fd = interrupt::MakeTemp(templ);
  if (fd < 0) return fail(sysErr("open", outputPath, errno));
  TempFile tmp{templ};
  ::close(fd);

  auto lib = LoadZip();
  if (!lib) return fail(lib.error());
  const ZipLib* z = *lib;
  int zerr = 0;
  zip_t* za = z->open(tmp.path.c_str(), ZIP_TRUNCATE, &zerr);
  if (za == nullptr) {
    zip_error_t ze;
    z->error_init_with_code(&ze, zerr);
    Err e = Err::text(fmt::format("open {}: {}", outputPath, z->error_strerror(&ze)));
    z->error_fini(&ze);
    return fail(e);
  }
  struct Discard {
    const ZipLib* z;
    zip_t*& za;
    ~Discard() {
      if (za) z->discard(za);
    }
  } discard{z, za};

  Progress progress(list->size());
  std::deque<std::string> contents;  // kept alive until the archive is written
  std::set<std::string> names;
  const auto now = std::chrono::system_clock::to_time_t(clock->Now());
  for (const auto& md : *list) {
    // The hash names the entry: only "0x" and 64 hex digits may.
    if (!isClaimHash(md.ClaimHash))
      return fail(Err::text(fmt::format("claim hash {:?} is not a hash; nothing exported", md.ClaimHash)));
    auto claim = apiClient->Claim(ctx, md.ClaimHash);
    if (!claim) {
      if (errors::GetStatusCodeFromError(claim.error()) != 404) return fail(claim.error());
      log::Warn(ctx, fmt::format("Claim hash {} not found", md.ClaimHash), log::String("claim_hash", md.ClaimHash));
      progress.Add();
      continue;
    }
    std::string name = md.ClaimHash + ".json";
    if (!names.insert(name).second) {
      // The same claim listed twice: one entry holds it.
      log::Warn(ctx, "Claim listed twice, exported once", log::String("claim_hash", md.ClaimHash));
      progress.Add();
      continue;
    }
    contents.push_back(json::Marshal(integralNumbers(claim->ToJson())));
    const std::string& body = contents.back();
    zip_source_t* src = z->source_buffer(za, body.data(), body.size(), 0);
    if (src == nullptr) return fail(Err::text(fmt::format("zip entry {}: {}", name, z->strerror(za))));
    zip_int64_t idx = z->file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      z->source_free(src);
      return fail(Err::text(fmt::format("zip entry {}: {}", name, z->strerror(za))));
    }
    if (z->set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0 ||
        z->file_set_mtime(za, static_cast<zip_uint64_t>(idx), now, 0) != 0)
      return fail(Err::text(fmt::format("zip entry {}: {}", name, z->strerror(za))));
    progress.Add();
  }

  if (contents.empty()) {
    z->discard(za);
    za = nullptr;
    FILE* f = std::fopen(tmp.path.c_str(), "wb");
    if (f == nullptr) return fail(sysErr("write", outputPath, errno));
    bool ok = std::fwrite(kEmptyZip, 1, sizeof kEmptyZip, f) == sizeof kEmptyZip;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return fail(sysErr("write", outputPath, errno));
  } else {
    if (z->close(za) != 0) {
      Err e = Err::text(fmt::format("unable to finish zip archive {}: {}", outputPath, z->strerror(za)));
      return fail(e);
    }
    za = nullptr;
  }
  if (inPlace) {
    if (auto r = copyInto(tmp.path, target, outputPath); !r) return fail(r.error());
    progress.Finish();
    return {};
  }
  if (::chmod(tmp.path.c_str(), mode) != 0) return fail(sysErr("chmod", outputPath, errno));
  if (interrupt::CommitTemp(tmp.path, target) != 0) return fail(sysErr("rename", outputPath, errno));
  tmp.path.clear();
  progress.Finish();
  return {};
}

}  // namespace tess::cli::service
