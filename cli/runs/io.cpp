/*
 * Opens what the commands read and puts in place what they write. An input text is sorted into
 * standard input, a link with a fragment, another URL or a local path, and its bytes come through
 * the functions in InputSources, so callers can choose the sources. An output is opened as
 * standard output, as a target written in place, or as a staged temporary file. After that come
 * any number of writes and one Commit; an output destroyed without Commit is aborted.
 * WriteOutputFiles runs this sequence for several outputs, after checking that they are distinct.
 */
#include "cli/runs/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "base/interrupt.hpp"
#include "base/redact.hpp"
#include "base/slice.hpp"
#include "cli/archive/download.hpp"
#include "cli/pdf/processor.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::runs {

namespace fs = std::filesystem;

namespace {

// The operating system's text for errno, as Go writes it ("no such file or directory").
std::string osText(int err) {
  std::string s = std::strerror(err);
  // The cast matters: tolower is undefined for a negative char, which a byte of a translated
  // message can be.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Err pathError(std::string_view op, std::string_view path, int err) {
  return Err::text(fmt::format("{} {}: {}", op, path, osText(err)));
}

// Reads up to end of file in blocks of 64 KiB and starts a read again when a signal interrupts it.
// The descriptor stays open; closing it is up to the caller.
Result<std::string> readAllFd(int fd, std::string_view op, std::string_view name) {
  std::string data;
  std::array<char, 1 << 16> buf{};
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError(op, name, errno));
    }
    if (n == 0) break;
    data.append(buf.data(), static_cast<std::size_t>(n));
  }
  return data;
}

// A local input: a regular file is handed on as the open file (read as the operations need it,
// so hashing a large file holds only its read buffers); anything else (a pipe, a device) is
// read whole. The operating system's failure is reported as "open|read <path>: <reason>".
Result<service::DocumentPtr> openLocalFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // Opening a directory for reading succeeds, so the error is made here: "read <path>: is a
    // directory".
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail(pathError("read", path, EISDIR));
    }
    if (S_ISREG(st.st_mode)) {
      ::close(fd);
      // The descriptor has served to get the reason of a failed open and the file type; the stream
      // opens the path anew.
      auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
      if (!file->is_open()) return fail(pathError("open", path, errno));
      return service::DocumentPtr(std::move(file));
    }
  }
  // Read through the descriptor already open, because opening a pipe a second time could block or
  // lose data. A failed fstat also ends up here. The descriptor is closed before the result is
  // checked, so both outcomes release it.
  auto data = readAllFd(fd, "read", path);
  ::close(fd);
  if (!data) return fail(data.error());
  return service::DocumentPtr(std::make_shared<cli::pdf::MemoryDocument>(std::move(*data)));
}

// The resolved file a link names in its "file" parameter (a single-document link of a
// request with several files), else the first one.
template <typename Files>
const net::URL& namedFileOf(std::string_view link, const Files& files) {
  // The list must not be empty, since the fallback takes its first element. The returned reference
  // points into the list and lives no longer than it.
  auto u = net::URL::Parse(link);
  const std::string named = u ? net::ParseQueryFirst(u->RawQuery)["file"] : std::string();
  if (!named.empty()) {
    auto target = net::URL::Parse(named);
    if (target) {
      // Fragments are left out of the comparison on both sides, so a name without one still finds
      // its entry. The entry is returned with its own fragment intact.
      target->SetFragment("");
      for (const auto& f : files) {
        net::URL bare = f.URL;
        bare.SetFragment("");
        if (bare.String() == target->String()) return f.URL;
      }
    }
  }
  return files.front().URL;
}

service::DocumentPtr memoryDocument(std::string bytes) {
  return std::make_shared<cli::pdf::MemoryDocument>(std::move(bytes));
}

bool parsesAsRequestURI(std::string_view text) {
  if (text.empty()) return false;
  auto u = net::URL::Parse(text);
  if (!u) return false;
  // Accepts an absolute path as well as a URL: "/tmp/a.pdf" passes and "a.pdf" does not. Callers
  // sort out the paths by asking for a scheme and a host.
  return !u->Scheme.empty() || text.front() == '/';
}

// A write may take fewer bytes than offered, so the loop goes on behind the part that was taken
// until nothing is left.
Result<void> writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(Err::text(osText(errno)));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Follows symlinks from `path` (at most 40) to the file they name. Sets inProc when a link
// leads into /proc (the /dev/stdout family), which is written in place.
std::string followLinks(const std::string& path, bool& inProc) {
  std::string cur = path;
  for (int hop = 0; hop < 40; ++hop) {
    if (cur.starts_with("/proc/")) {
      inProc = true;
      return cur;
    }
    struct stat st {};
    // Ends at the first name that is not a link. A name that does not exist ends it too, so a
    // dangling link leads to the file that is to be created.
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::array<char, 4096> buf{};
    // readlink adds no terminating zero; the length comes from its return value.
    ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return cur;
    fs::path target(std::string(buf.data(), static_cast<std::size_t>(n)));
    // A relative target counts from the folder of the link, not from the working directory: "../c"
    // in the link /a/b/l becomes /a/c.
    if (target.is_relative()) target = fs::path(cur).parent_path() / target;
    cur = target.lexically_normal().string();
  }
  return cur;
}

std::string randomSuffix() {
  // Each thread has its own generator, so concurrent output tasks need no lock. The suffix is not
  // guaranteed to be unique; OpenOutputFile tries again when the name is taken.
  static thread_local std::mt19937_64 gen(std::random_device{}() ^
                                          static_cast<std::uint64_t>(
                                              std::chrono::steady_clock::now().time_since_epoch().count()));
  return fmt::format("{:016x}", gen());
}

}  // namespace

// Cuts at the first separator: "a#b" gives "a" and "b" with dropSep, "a" and "#b" without. When
// there is no separator, the second part is empty. Both parts are views into the text and must not
// outlive it.
std::pair<std::string_view, std::string_view> split(std::string_view text, char sep, bool dropSep) {
  auto i = text.find(sep);
  if (i == std::string_view::npos) return {text, std::string_view{}};
  return {text.substr(0, i), text.substr(dropSep ? i + 1 : i)};
}

bool IsDAUrl(std::string_view text) {
  auto [before, fragment] = split(text, '#', true);
  // A link ending in a bare "#" is not an archive link.
  if (fragment.empty()) return false;
  if (!parsesAsRequestURI(before)) return false;
  auto u = net::URL::Parse(text);
  return u && !u->Scheme.empty() && !u->Host.empty() && !u->Fragment().empty();
}

bool isValidUrl(std::string_view text) {
  if (!parsesAsRequestURI(text)) return false;
  auto u = net::URL::Parse(text);
  // An absolute local path gets past the first check and is refused here for want of a scheme and
  // a host.
  return u && !u->Scheme.empty() && !u->Host.empty();
}

Result<std::string> downloadFile(const Context& ctx, std::string_view url) {
  // Made on the first call and shared by later ones. The 20 seconds cover the whole fetch, on top
  // of any limit the caller's context has.
  static const archive::download::ClientPtr client = archive::download::NewClient();
  auto [dctx, cancel] = ctx.WithTimeout(std::chrono::seconds(20));
  auto body = client->GetFile(dctx, url);
  cancel();
  return body;
}

InputSources SourcesOf(const service::Service& svc) {
  InputSources s;
  // The functions hold the service by reference, so it must outlive the returned sources.
  s.resolve = [&svc](const Context& ctx, std::string_view link, std::string_view password) {
    return svc.ResolveSignatureRequestURL(ctx, link, password);
  };
  s.fetch = [&svc](const Context& ctx, std::string_view url, std::string_view password) {
    return svc.FetchDocument(ctx, url, password);
  };
  s.download = downloadFile;
  s.readStdin = []() { return readAllFd(STDIN_FILENO, "read", "/dev/stdin"); };
  return s;
}

InputSources LocalSources() { return InputSources{}; }

bool IsRegularFileInput(std::string_view input) {
  // Names that OpenInputFile would take as standard input or a link are ruled out first, even if a
  // file of that name exists. stat follows symlinks, so a link to a regular file counts as one.
  if (input.empty() || input == "-" || IsDAUrl(input) || isValidUrl(input)) return false;
  struct stat st {};
  return ::stat(std::string(input).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<service::FileReference> OpenInputFile(const Context& ctx, std::string_view input, std::string_view password,
                                             bool localAllowed, const InputSources& sources) {
  // When local input is not allowed, "" and "-" match none of the cases below and reach the error
  // at the end.
  if (localAllowed && (input.empty() || input == "-")) {
    auto data = sources.readStdin();
    if (!data) return fail(data.error());
    return service::FileReference{.Document = memoryDocument(std::move(*data))};
  }
  // Must come before the plain URL case: a link with a fragment passes isValidUrl too and would be
  // downloaded without being resolved.
  if (IsDAUrl(input)) {
    auto resolved = sources.resolve(ctx, input, password);
    if (!resolved) return fail(resolved.error());
    if (resolved->Files.empty()) {
      return fail(platform::errors::NewError(ctx, "unable_to_open_input_file", "Failed to open input file"));
    }
    std::string url = namedFileOf(input, resolved->Files).String();
    auto doc = sources.fetch(ctx, url, password);
    if (!doc) return fail(doc.error());
    // Only this case fills in the URL; for the other inputs the reference carries just the
    // document.
    return service::FileReference{.URL = url, .Document = memoryDocument(std::move(doc->content))};
  }
  if (isValidUrl(input)) {
    auto body = sources.download(ctx, input);
    if (!body) return fail(body.error());
    return service::FileReference{.Document = memoryDocument(std::move(*body))};
  }
  if (localAllowed) {
    auto doc = openLocalFile(std::string(input));
    if (!doc) return fail(doc.error());
    return service::FileReference{.Document = std::move(*doc)};
  }
  return fail(platform::errors::NewError(ctx, "unable_to_open_input_file", "Failed to open input file"));
}

Result<service::FileReference> OpenInputFile(const Context& ctx, std::string_view input, std::string_view password,
                                             bool localAllowed, const service::Service& svc) {
  return OpenInputFile(ctx, input, password, localAllowed, SourcesOf(svc));
}

bool SameFile(std::string_view input, std::string_view output) {
  if (!IsFileOutput(output) || input.empty() || input == "-") return false;
  struct stat a {}, b {};
  if (::stat(std::string(input).c_str(), &a) != 0 || ::stat(std::string(output).c_str(), &b) != 0) return false;
  // Device and inode together identify a file, so different spellings, symlinks and hard links are
  // recognised. If either path cannot be read by stat, as with an output yet to be created, the
  // answer is false.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---- outputs ----

Result<std::unique_ptr<OutputFile>> OpenOutputFile(std::string_view path, std::ostream& out) {
  std::unique_ptr<OutputFile> f(new OutputFile());
  f->path_ = std::string(path);
  if (!IsFileOutput(path)) {
    f->kind_ = OutputFile::Kind::Stdout;
    // Kept as a pointer; the stream must outlive the output.
    f->out_ = &out;
    return f;
  }
  bool inProc = false;
  std::string target = followLinks(f->path_, inProc);
  struct stat st {};
  bool exists = false;
  if (!inProc) {
    if (::stat(target.c_str(), &st) == 0) {
      // A missing target is fine, it will be created. Other stat errors are reported now, before
      // any content is written, under the path as the caller gave it.
      exists = true;
    } else if (errno != ENOENT) {
      return fail(pathError("open", path, errno));
    }
  }
  // Staging would be wrong for these: the rename would replace the device or pipe with a regular
  // file.
  if (inProc || (exists && !S_ISREG(st.st_mode))) {
    // Devices, FIFOs, sockets and the /dev/stdout family: written where they are.
    int fd = ::open(f->path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(pathError("open", path, errno));
    f->kind_ = OutputFile::Kind::InPlace;
    f->fd_ = fd;
    return f;
  }
  // The temporary file goes into the target's own folder, because a rename cannot cross file
  // systems. Using the target behind the links keeps a symlink in place while the file it names is
  // replaced.
  fs::path t(target);
  fs::path dir = t.parent_path();
  if (dir.empty()) dir = ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For out.pdf the name is ".out.pdf.tmp-" and 16 hex digits. A name already taken leads to
    // another try, up to 100; any other failure ends the loop.
    std::string temp = (dir / ("." + t.filename().string() + ".tmp-" + randomSuffix())).string();
    // New files: 0660 under the umask. An existing file's mode is copied below.
    int fd = interrupt::CreateTemp(temp, O_WRONLY | O_CLOEXEC, exists ? 0600 : 0660);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(pathError("open", path, errno));
    }
    // The umask does not affect fchmod, so the new file gets exactly the old permission bits; the
    // mask strips the file type from the mode. Until then the temporary file is open to its owner
    // only.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
      // Saved first, as close and the removal may change errno.
      int e = errno;
      ::close(fd);
      interrupt::RemoveTemp(temp);
      return fail(pathError("chmod", path, e));
    }
    // From here the object owns the descriptor and the temporary file, and its destructor cleans
    // up. The failures above have to do that themselves.
    f->kind_ = OutputFile::Kind::Staged;
    f->fd_ = fd;
    f->temp_ = std::move(temp);
    f->target_ = target;
    return f;
  }
  return fail(pathError("open", path, EEXIST));
}

OutputFile::~OutputFile() {
  // Covers the early returns of callers: without a Commit, a staged file is removed and the target
  // stays untouched.
  if (!done_) Abort();
}

Result<void> OutputFile::Write(std::string_view bytes) {
  // Refuses writes after Commit or Abort, when the descriptor is gone.
  if (done_) return fail("output already closed");
  if (kind_ == Kind::Stdout) {
    out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*out_) return fail("write error on standard output");
    return {};
  }
  return writeAll(fd_, bytes.data(), bytes.size());
}

Result<void> OutputFile::Write(std::istream& content) {
  if (auto* mem = dynamic_cast<cli::pdf::MemoryDocument*>(&content)) {
    // The whole document is in memory already: one write, no copy.
    auto pos = mem->tellg();
    std::string_view all = mem->bytes();
    // Starts at the read position, as the stream path below does: at position 10 of 100 bytes, the
    // last 90 are written.
    if (pos > 0 && static_cast<std::size_t>(pos) <= all.size()) all.remove_prefix(static_cast<std::size_t>(pos));
    return Write(all);
  }
  std::string buf(1 << 20, '\0');
  for (;;) {
    content.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = content.gcount();
    // The last, short read sets the fail bit along with end of file. So the bytes received are
    // written first, and end of file is tested before failure; otherwise the tail would be lost or
    // reported as an error.
    if (n > 0) {
      if (auto r = Write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) return r;
    }
    if (content.eof()) break;
    if (!content) return fail("read error on the document");
  }
  return {};
}

Result<void> OutputFile::Commit() {
  if (done_) return fail("output already closed");
  // Set before the work, so a failed Commit can be neither repeated nor followed by an Abort from
  // the destructor. Each branch below therefore cleans up after itself.
  done_ = true;
  switch (kind_) {
    case Kind::Stdout:
      out_->flush();
      if (!*out_) return fail("write error on standard output");
      return {};
    case Kind::InPlace: {
      // The member is cleared as the descriptor is taken, so it cannot be closed twice.
      int fd = std::exchange(fd_, -1);
      if (::close(fd) != 0) return fail(Err::text(osText(errno)));
      return {};
    }
    case Kind::Staged: {
      int fd = std::exchange(fd_, -1);
      // close can report a write error that was held back. The rename is then skipped, and an
      // existing target keeps its content.
      if (::close(fd) != 0) {
        int e = errno;
        interrupt::RemoveTemp(temp_);
        return fail(Err::text(osText(e)));
      }
      if (interrupt::CommitTemp(temp_, target_) != 0) {
        int e = errno;
        interrupt::RemoveTemp(temp_);
        return fail(pathError("rename", path_, e));
      }
      return {};
    }
  }
  return {};
}

// May be called again: the descriptor is reset and the temporary name cleared. Only a staged
// output is undone; bytes already sent to standard output or to a target written in place remain
// there.
void OutputFile::Abort() {
  done_ = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (kind_ == Kind::Staged && !temp_.empty()) {
    interrupt::RemoveTemp(temp_);
    temp_.clear();
  }
}

Result<void> CheckDistinctOutputs(const std::vector<std::string>& paths) {
  // Compares each path with those before it, so every pair is checked once.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const auto& a = paths[i];
      const auto& b = paths[j];
      // Standard output counts as one target, however it is spelled: two outputs that both go
      // there clash.
      bool same = (!IsFileOutput(a) && !IsFileOutput(b)) || a == b;
      if (!same && IsFileOutput(a) && IsFileOutput(b)) {
        std::error_code ec1, ec2;
        // Also works for files that do not exist yet, as only the existing part of a path is
        // resolved. SameFile adds hard links, which have different paths but share one file.
        auto ca = fs::weakly_canonical(a, ec1);
        auto cb = fs::weakly_canonical(b, ec2);
        same = (!ec1 && !ec2 && ca == cb) || SameFile(a, b);
      }
      if (same) return fail(fmt::format("two outputs name the same file {}", IsFileOutput(a) ? a : "-"));
    }
  }
  return {};
}

Result<void> WriteOutputFiles(const Context& ctx, const std::vector<FileOutput>& outputs, std::ostream& out) {
  {
    // Checked before any task starts: with two outputs on one file, both would succeed and the
    // later rename would silently win.
    std::vector<std::string> paths;
    for (const auto& o : outputs) paths.push_back(o.Filepath);
    if (auto r = CheckDistinctOutputs(paths); !r) return r;
  }
  // Each output is written and put in place by its own task; a failed one does not hold back
  // the others (each file is still all or nothing: staged, then renamed).
  TaskGroup group(ctx);
  for (const auto& o : outputs) {
    // The references stay valid because the function does not return before Wait. A task that
    // fails returns early, and the destructor of its output removes the staged file.
    group.Go([&o, &out]() -> Result<void> {
      auto f = OpenOutputFile(o.Filepath, out);
      if (!f) return fail(errorf("error opening output file {} err: {}", o.Filepath, f.error()));
      auto w = (*f)->Write(*o.Content);
      if (w) w = (*f)->Commit();
      if (!w) return fail(errorf("failed to copy output to file {} err: {}", o.Filepath, w.error()));
      return {};
    });
  }
  return group.Wait();
}

}  // namespace tess::cli::runs
