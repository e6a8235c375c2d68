/*
 * Converts a PDF to PDF/A by running Ghostscript as a child process in a temporary folder. Both
 * entry points make the folder and pass the document's bytes to convert, which writes three helper
 * files there, feeds the PDF through standard input and takes the result from standard output.
 * RunProgram does the process work: pipes, polling, cancellation and exit status. The WorkDir must
 * outlive the run, because the child works inside it; its destructor then removes it.
 */
#include "cli/ghostscript/ghostscript.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/interrupt.hpp"
#include "platform/errors/errors.hpp"
#include "pdf/reader/document.hpp"
#include "servicekit/log.hpp"

extern char** environ;

namespace tess::cli::ghostscript {

namespace log = tess::servicekit::log;

namespace {

Err sysError(std::string_view what, int err) { return errorf("{}: {}", what, std::strerror(err)); }

// Owns one descriptor; -1 means none. Copying is disabled because two owners would close the same
// number twice, the second time perhaps hitting a descriptor opened since. RunProgram also reads
// fd >= 0 as "this stream is still open".
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The working folder, removed with its contents when the value ends.
struct WorkDir {
  std::filesystem::path path;
  WorkDir() = default;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() {
    // The path is set only once makeWorkDir has made the folder, so an empty one means there is
    // nothing to remove.
    if (path.empty()) return;
    interrupt::RemoveTempDir(path.string());
  }
};

Result<void> makeWorkDir(WorkDir& dir) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  std::string tmpl = (tmp / "tessellarium-cliXXXXXX").string();
  if (!interrupt::MakeTempDir(tmpl)) return fail(sysError("mkdtemp", errno));
  dir.path = tmpl;
  return {};
}

// Steps 1 to 8 of a conversion; `level` is the PDF/A part handed to Ghostscript.
Result<std::string> convert(const Context& ctx, std::string_view pdf, int level, WorkDir& dir) {
  auto failed = [&](std::string_view logMsg, std::string_view code, std::string_view msg, const Err& cause,
                    const std::string* gsOutput = nullptr) -> Result<std::string> {
    if (gsOutput != nullptr) {
      log::Error(ctx, logMsg, log::ErrorAttr(cause), log::String("gs_output", *gsOutput));
    } else {
      log::Error(ctx, logMsg, log::ErrorAttr(cause));
    }
    return fail(platform::errors::NewError(ctx, code, msg, cause));
  };
  auto info = extractDocInfo(pdf);
  if (!info) {
    return failed("Unable to extract doc info", "unable_to_process_input_file", "unable to extract doc info from PDF",
                  info.error());
  }
  const auto docInfo = dir.path / "doc_info.pdf";
  const auto def = dir.path / "PDFA_def.ps";
  const auto icc = dir.path / "default_rgb.icc";
  if (auto r = createFileWithContent(ctx, docInfo, *info); !r) {
    return failed("Unable to create doc info file", "unknown_error", "unable to create doc info file", r.error());
  }
  if (auto r = createFileWithContent(ctx, def, PdfaDefinition()); !r) {
    return failed("Unable to create PDFA def file", "unknown_error", "unable to create PDFA def file", r.error());
  }
  if (auto r = createFileWithContent(ctx, icc, DefaultRgbProfile()); !r) {
    return failed("Unable to create icc profile file", "unknown_error", "unable to create icc profile file", r.error());
  }
  // The document goes to standard output (-sOutputFile=-), so -sstdout=%stderr must send messages
  // elsewhere or they would mix with the PDF bytes. The inputs come last and are read in order:
  // the definition, the document from standard input (-_), then the Info pdfmark.
  std::vector<std::string> args = {"-dQUIET",
                                   "-sDEVICE=pdfwrite",
                                   "-sstdout=%stderr",
                                   fmt::format("-dPDFA={}", level),
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-dNOOUTERSAVE",
                                   "--permit-file-read=./default_rgb.icc",
                                   "-dPDFSETTINGS=/printer",
                                   "-dCompatibilityLevel=1.4",
                                   "-dPDFACompatibilityPolicy=1",
                                   "-sColorConversionStrategy=UseDeviceIndependentColor",
                                   "-sProcessColorModel=DeviceRGB",
                                   "-sOutputFile=-",
                                   def.string(),
                                   "-_",
                                   docInfo.string()};
  // The working folder becomes the child's current directory, which is what makes the relative
  // ./default_rgb.icc in the permission switch name the file written above.
  auto run = RunProgram(ctx, getGhostscriptPath(), args, dir.path, pdf);
  if (!run) {
    std::string none;
    return failed("Unable to execute ghostscript", "unable_to_process_input_file", "failed to run ghostscript",
                  run.error(), &none);
  }
  if (run->exitStatus != 0) {
    Err e = run->exitStatus < 0 ? errorf("ghostscript was killed") : errorf("exit status {}", run->exitStatus);
    return failed("Unable to execute ghostscript", "unable_to_process_input_file", "failed to run ghostscript", e,
                  &run->err);
  }
  if (run->out.empty()) {
    // A program that ends well but writes nothing has converted nothing.
    return failed("Unable to execute ghostscript", "unable_to_process_input_file", "failed to run ghostscript",
                  Err::text("ghostscript wrote no document"), &run->err);
  }
  log::Debug(ctx, "Ghostscript output", log::String("gs_output", run->err));
  return std::move(run->out);
}

Result<std::string> makePdfa(const Context& ctx, std::string_view pdf, int level) {
  WorkDir dir;
  if (auto r = makeWorkDir(dir); !r) {
    log::Error(ctx, "Unable to create temp directory", log::ErrorAttr(r.error()));
    return fail(platform::errors::NewError(ctx, "unknown_error", "unable to create temp dir", r.error()));
  }
  return convert(ctx, pdf, level, dir);
}

// A direct copy of an object with every reference inside it replaced by what it names, so that
// the pdfmark holds values ("5 0 R" means nothing to Ghostscript). Streams, which a pdfmark
// cannot carry, and objects nested deeper than any Info value needs (or a reference loop) become
// null, which leaves their entry out.
QPDFObjectHandle resolvedCopy(QPDFObjectHandle o, int depth) {
  constexpr int kMaxDepth = 32;
  // The Info dictionary starts at depth 0, so values down to depth 32 are copied and one at 33
  // becomes null; this is also what ends a reference loop.
  if (depth > kMaxDepth || o.isStream()) return QPDFObjectHandle::newNull();
  if (o.isArray()) {
    auto a = QPDFObjectHandle::newArray();
    for (auto item : o.aitems()) a.appendItem(resolvedCopy(item, depth + 1));
    return a;
  }
  if (o.isDictionary()) {
    auto d = QPDFObjectHandle::newDictionary();
    for (auto& [key, value] : o.ditems()) d.replaceKey(key, resolvedCopy(value, depth + 1));
    return d;
  }
  // An indirect scalar would unparse as a reference; its shallow copy is direct and prints the
  // value.
  return o.isIndirect() ? o.shallowCopy() : o;
}

// The environment handed to the program: what Ghostscript and the C library need (search path,
// home, locale, temporary folders, time zone, font configuration, Ghostscript's own settings),
// never the credentials of this process nor anything named like a secret.
bool keepInChildEnvironment(std::string_view entry) {
  auto eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string name(entry.substr(0, eq));
  std::string upper = name;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Checked before the allowed names, so a match here wins: GS_TOKEN is dropped despite its GS_
  // prefix, while GS_LIB passes. This test ignores case; the allow list below does not, so "Path"
  // is not kept.
  for (const char* secret : {"SECRET", "TOKEN", "PASSW", "APIKEY", "API_KEY", "CREDENTIAL", "AUTH", "PRIVATE", "_KEY"}) {
    if (upper.find(secret) != std::string::npos) return false;
  }
  static const char* const exact[] = {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "TMPDIR", "TMP",
                                      "TEMP", "TZ", "LD_LIBRARY_PATH"};
  for (const char* e : exact) {
    if (name == e) return true;
  }
  for (const char* prefix : {"LC_", "GS_", "FONTCONFIG_"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ChildEnvironment(char** env) {
  std::vector<std::string> out;
  for (char** e = env; e != nullptr && *e != nullptr; ++e) {
    if (keepInChildEnvironment(*e)) out.emplace_back(*e);
  }
  return out;
}

std::string getGhostscriptPath() {
  const char* p = std::getenv("GS_PATH");
  // An empty GS_PATH counts as unset; posix_spawnp then searches PATH for the bare name.
  if (p == nullptr || *p == '\0') return "gs";
  return p;
}

Result<std::string> extractDocInfo(std::string_view pdf) {
  auto doc = pdf::reader::CreatePdfReader(std::string(pdf));
  if (!doc) return fail(doc.error());
  std::string text;
  try {
    text = resolvedCopy(doc->info(), 0).unparse();
  } catch (const std::exception& e) {
    return fail(errorf("reading the Info dictionary: {}", e.what()));
  }
  // The dictionary's own brackets: the first "<<" and the last ">>" (a ">>" inside a string
  // value must not end the pdfmark early).
  auto open = text.find("<<");
  auto close = text.rfind(">>");
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return fail("Info dictionary is not a dictionary");
  }
  // Replacing the later bracket first keeps the offset of the earlier one valid. For example, "<<
  // /Title (a) >>" becomes "[  /Title (a)  /DOCINFO pdfmark".
  text.replace(close, 2, " /DOCINFO pdfmark");
  text.replace(open, 2, "[ ");
  return text;
}

Result<void> createFileWithContent(const Context& ctx, const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    Err e = sysError("open", errno);
    log::Error(ctx, "Unable to create file", log::String("path", path.string()), log::ErrorAttr(e));
    return fail(e);
  }
  Fd f(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call is repeated, and a partial write goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Err e = sysError("write", errno);
      log::Error(ctx, "Unable to write file", log::String("path", path.string()), log::ErrorAttr(e));
      return fail(e);
    }
    done += std::size_t(n);
  }
  return {};
}

// Runs the program to its end and collects both output streams. A program that ran gives a
// ProgramResult even with a non-zero status; an error means that it was not started or was
// cancelled. The program name is put in front of args here, so args must not hold it.
Result<ProgramResult> RunProgram(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd, std::string_view input) {
  if (auto r = ctx.Check(); !r) return fail(r.error());
  int in[2], out[2], err[2];
  // Each pair is wrapped right after it is made, so a later failure closes the earlier ones.
  // Close-on-exec keeps the ends out of other children; the dup2 copies on 0, 1 and 2 do not carry
  // the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  Fd inR(in[0]), inW(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  Fd outR(out[0]), outW(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return fail(sysError("pipe", errno));
  Fd errR(err[0]), errW(err[1]);

  posix_spawn_file_actions_t fa;
  // The actions run in the child in the order added: the pipe ends must be copied to 0, 1 and 2
  // before closefrom closes everything from 3 up.
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inR.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // Descriptors this process holds without close-on-exec (libcurl's sockets, ...) stay here.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child gets its own process group (so that a cancellation ends whatever it started) and
  // an empty signal mask; here SIGPIPE stays blocked while we write its input, so a program that
  // stops reading gives EPIPE instead of ending this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipeOnly, previous;
  sigemptyset(&none);
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group numbered like the child's pid, which is why kill(-pid) below also
  // reaches the processes it started in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  std::vector<std::string> env = ChildEnvironment(environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno. SIGPIPE is not blocked yet, so
  // this return has no mask to restore.
  if (rc != 0) return fail(errorf("starting {}: {}", program, std::strerror(rc)));
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  // The child has its own copies. If the write ends stayed open here, reading would never reach
  // end of file; if the read end did, a program that stops reading would not cause EPIPE.
  inR.reset();
  outW.reset();
  errW.reset();
  // A blocking write could wait for the child to read while the child waits for its output to be
  // emptied, and neither would go on.
  fcntl(inW.fd, F_SETFL, fcntl(inW.fd, F_GETFL) | O_NONBLOCK);

  ProgramResult res;
  std::size_t written = 0;
  if (input.empty()) inW.reset();
  bool killed = false;
  char buf[65536];
  // Ends when both outputs have reached end of file, whether or not all input was taken. The 50 ms
  // poll timeout bounds how long a cancellation goes unseen while no stream moves.
  while (outR.fd >= 0 || errR.fd >= 0) {
    if (ctx.Done()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (outR.fd >= 0) fds[iOut = n++] = {outR.fd, POLLIN, 0};
    if (errR.fd >= 0) fds[iErr = n++] = {errR.fd, POLLIN, 0};
    if (inW.fd >= 0) fds[iIn = n++] = {inW.fd, POLLOUT, 0};
    int pr = ::poll(fds, nfds_t(n), 50);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      // A hang-up still has to be read: data may be left in the pipe, and a read of 0 is what
      // shows the end.
      if (idx < 0 || (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      ssize_t r = ::read(fd.fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, std::size_t(r));
      } else if (r == 0 || errno != EINTR) {
        fd.reset();
      }
    };
    drain(iOut, outR, res.out);
    drain(iErr, errR, res.err);
    if (iIn >= 0 && (fds[iIn].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // At most 65536 bytes go out per round, so the outputs are drained in between; 150000 bytes
      // need at least three rounds (65536, 65536 and 18928).
      ssize_t w = ::write(inW.fd, input.data() + written, std::min<std::size_t>(input.size() - written, 1 << 16));
      if (w > 0) {
        written += std::size_t(w);
        if (written == input.size()) inW.reset();
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        inW.reset();  // the program stopped reading (EPIPE): its exit status tells the rest
      }
    }
  }
  // If the outputs ended first, a child still waiting for input gets end of file now and can exit.
  inW.reset();
  // The program may close its output and still run: the wait watches the context too.
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so cancellation is checked about every 20 ms; after
    // SIGKILL a blocking wait is enough.
    pid_t w = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ctx.Done()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    ::poll(nullptr, 0, 20);
  }
  // A SIGPIPE raised by our writes is pending on this thread: take it before unblocking.
  sigset_t pending;
  sigpending(&pending);
  // The zero timeout makes sigtimedwait return at once. Left pending, the signal would be
  // delivered when the old mask comes back and could end this process.
  if (sigismember(&pending, SIGPIPE) == 1) {
    timespec zero{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (killed) {
    // Output collected so far is dropped. ErrCanceled stands in when the context reports no error
    // of its own.
    auto r = ctx.Check();
    return fail(r ? ErrCanceled : r.error());
  }
  // An exit code lies between 0 and 255, so -1 cannot be mistaken for one; convert reports it as
  // "ghostscript was killed".
  res.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

Result<std::string> MakePDFA(const Context& ctx, std::istream& document) {
  WorkDir dir;
  if (auto r = makeWorkDir(dir); !r) {
    log::Error(ctx, "Unable to create temp directory", log::ErrorAttr(r.error()));
    return fail(platform::errors::NewError(ctx, "unknown_error", "unable to create temp dir", r.error()));
  }
  auto bytes = pdf::reader::ReadAll(document);
  if (!bytes) {
    log::Error(ctx, "Unable to read input pdf", log::ErrorAttr(bytes.error()));
    return fail(platform::errors::NewError(ctx, "unknown_error", "unable to read input pdf", bytes.error()));
  }
  // Asks for part 2, while MakePDFA3B asks for part 3 through makePdfa; from convert on, both take
  // the same path.
  return convert(ctx, *bytes, 2, dir);
}

Result<std::string> MakePDFA3B(const Context& ctx, std::string_view document) { return makePdfa(ctx, document, 3); }

}  // namespace tess::cli::ghostscript
