/*
 * Starts a program with fork and execve, feeds its standard input, collects its two output streams
 * through pipes and turns its end into a status. RunProcess does this work in one poll loop
 * bounded by a deadline. RunTessellarium and RunTessellariumTo only fill in different options and
 * share runBinary, which completes the environment and argument list and turns a failed start into
 * an ordinary result. Callers of those two therefore check the status and the error text, not a
 * Result.
 */
#include "tests/e2e/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace tess::e2e {
namespace {

// Owns both ends of a pipe, so early returns leak neither. -1 marks a closed end; closeEnd sets it
// so that the destructor cannot close a number the system has since reused.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

Err sysError(const char* what) { return Err::text(fmt::format("{}: {}", what, std::strerror(errno))); }

}  // namespace

Result<ProcessResult> RunProcess(const ProcessOptions& opts) {
  if (opts.argv.empty()) return fail("no program given");
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : opts.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Taken only once envStrings is complete: a growing vector moves its strings, which would leave
  // earlier pointers dangling.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes as 0, 1 and 2
  // do not inherit the flag and stay open.
  Pipe in, out, err, exec;
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0 ||
      ::pipe2(exec.fd, O_CLOEXEC) != 0) {
    return fail(sysError("pipe"));
  }
  int outFile = -1;
  if (!opts.stdoutPath.empty()) {
    outFile = ::open(opts.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (outFile < 0) return fail(sysError(("open " + opts.stdoutPath).c_str()));
    out.closeEnd(1);
  }
  const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();
  pid_t pid = ::fork();
  if (pid < 0) return fail(sysError("fork"));
  if (pid == 0) {
    ::dup2(in.fd[0], 0);
    ::dup2(outFile >= 0 ? outFile : out.fd[1], 1);
    ::dup2(err.fd[1], 2);
    // Execution continues past this line only if chdir or execve failed; either way errno goes to
    // the parent through the exec pipe.
    if (cwd == nullptr || ::chdir(cwd) == 0) ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    ssize_t ignored = ::write(exec.fd[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  if (outFile >= 0) {
    ::close(outFile);
    // With both ends closed, the loop below never polls standard output.
    out.closeEnd(0);
  }
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);
  // The parent must drop its write end, or the read below would never see end of file after a
  // successful exec.
  exec.closeEnd(1);

  int execErrno = 0;
  // Blocks until the exec succeeds, which closes the pipe and yields 0 bytes, or fails, which
  // yields a whole int.
  if (::read(exec.fd[0], &execErrno, sizeof execErrno) == sizeof execErrno) {
    ::waitpid(pid, nullptr, 0);
    // waitpid may have overwritten errno, which sysError reads.
    errno = execErrno;
    return fail(sysError(("exec " + opts.argv[0]).c_str()));
  }

  ProcessResult res;
  // Bytes of stdinData already accepted by the pipe; a partial write resumes from here.
  size_t written = 0;
  // Closing at once gives the program end of input. Otherwise writes must not block: with a full
  // input pipe, parent and program could each wait for the other to read.
  if (opts.stdinData.empty()) in.closeEnd(1);
  else ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates, so less than 1 ms left already counts as expired.
    if (left.count() <= 0) {
      res.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    // An index of -1 means the stream is closed and has no slot: with only err and in open, errIdx
    // is 0 and inIdx is 1.
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.fd[0] >= 0) fds[outIdx = n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[errIdx = n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[inIdx = n++] = {in.fd[1], POLLOUT, 0};
    int pr = ::poll(fds, nfds_t(n), int(left.count()));
    if (pr < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return fail(sysError("poll"));
    }
    auto drain = [&](int idx, Pipe& p, std::string& dst) {
      // Any event counts, not just POLLIN: a hang-up without data must reach read, whose 0 closes
      // the end and lets the loop finish.
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(p.fd[0], buf, sizeof buf);
      if (r > 0) dst.append(buf, size_t(r));
      else if (r == 0 || errno != EINTR) p.closeEnd(0);
    };
    drain(outIdx, out, res.out);
    drain(errIdx, err, res.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t w = ::write(in.fd[1], opts.stdinData.data() + written, opts.stdinData.size() - written);
      if (w > 0) written += size_t(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in.closeEnd(1);  // the program closed its input
      if (written == opts.stdinData.size()) in.closeEnd(1);
    }
  }
  int wstatus = 0;
  // Also reaps a program killed at the deadline, so no zombie remains.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.signal = WTERMSIG(wstatus);
    // Death by SIGKILL (9), for example, gives 137.
    res.status = 128 + *res.signal;
  }
  return res;
}

std::map<std::string, std::string> BaseEnv() {
  std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C"}};
  const char* home = std::getenv("TMPDIR");
  env["HOME"] = home != nullptr ? home : "/tmp";
  for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(k)) env[k] = v;
  }
  return env;
}

std::string BinaryPath() {
#ifdef TESS_BINARY
  return TESS_BINARY;
#else
  const char* p = std::getenv("TESS_BINARY");
  return p != nullptr ? p : "tessellarium";
#endif
}

namespace {
ProcessResult runBinary(ProcessOptions opts, const std::vector<std::string>& args,
                        std::map<std::string, std::string> env) {
  // emplace leaves existing keys alone, so the caller's values win over the defaults.
  for (auto& [k, v] : BaseEnv()) env.emplace(k, v);
  opts.argv.push_back(BinaryPath());
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = std::move(env);
  auto r = RunProcess(opts);
  if (!r) {
    // Status keeps its default of -1, which no program that ran can produce.
    ProcessResult failed;
    failed.err = "cannot run " + BinaryPath() + ": " + r.error().text();
    return failed;
  }
  return *r;
}
}  // namespace

ProcessResult RunTessellarium(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                              std::string stdinData) {
  ProcessOptions opts;
  opts.stdinData = std::move(stdinData);
  return runBinary(std::move(opts), args, std::move(env));
}

ProcessResult RunTessellariumTo(const std::string& stdoutPath, const std::vector<std::string>& args,
                                std::map<std::string, std::string> env) {
  // stdinData stays empty, so the program sees end of input immediately.
  ProcessOptions opts;
  opts.stdoutPath = stdoutPath;
  return runBinary(std::move(opts), args, std::move(env));
}

}  // namespace tess::e2e
