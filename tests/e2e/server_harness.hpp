#pragma once
// The real `tessellarium server` as a background process on a free loopback port, and curl
// against it. Safe to use from several threads at once: every curl call has its own files.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/server/raw_client_test.hpp"
#include "tests/e2e/process.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/resident.hpp"

namespace tess::e2e::harness {

namespace fs = std::filesystem;

// A port on 127.0.0.1 that was free a moment ago (the OS chose it).
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

inline bool canConnect(int port) {
  const int fd = cli::server::testing::connectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The arguments of `tessellarium --api <api> --api-key startup-key <globals> server --port <port>
// <flags>`, the form every server test starts.
inline std::vector<std::string> serverArgs(const std::string& api, int port, std::vector<std::string> flags = {},
                                           std::vector<std::string> globals = {}) {
  std::vector<std::string> args = {"--api", api, "--api-key", "startup-key"};
  args.insert(args.end(), globals.begin(), globals.end());
  args.insert(args.end(), {"server", "--port", std::to_string(port)});
  args.insert(args.end(), flags.begin(), flags.end());
  return args;
}

// The server binary running in the background, its output in files of a folder of its own;
// stopped (SIGTERM, then SIGKILL) at the end.
class ServerProcess {
 public:
  // Runs the binary with `args`; `env` is completed with BaseEnv().
  Result<void> Start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() / fmt::format("tess-server-{}-{}", ::getpid(), counter++);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [k, v] : BaseEnv()) env.emplace(k, v);
    args.insert(args.begin(), BinaryPath());
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = (dir_ / "out").string(), err = (dir_ / "err").string();
    status_ = -1;
    pid_ = ::fork();
    if (pid_ < 0) return fail("fork failed");
    if (pid_ == 0) {
      FILE* o = std::freopen(out.c_str(), "w", stdout);
      FILE* e = std::freopen(err.c_str(), "w", stderr);
      (void)o;
      (void)e;
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return {};
  }
  // Waits (up to ten seconds) until the port takes connections; false when the process ended first.
  bool WaitListening(int port) {
    for (int i = 0; i < 400; ++i) {
      if (canConnect(port)) return true;
      if (Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return true;
    }
    return false;
  }
  bool Running() { return !Exited(); }
  // Waits for the process to end by itself; its exit status (128 + signal when killed, -1 while
  // it still runs).
  int Wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!Exited() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  pid_t Pid() const { return pid_; }
  // The resident set size in KiB (VmRSS of /proc/<pid>/status); -1 when unreadable.
  long RSSKiB() const { return testing::residentKiB(std::to_string(pid_)); }
  // The resident size once the server has gone idle: the lowest reading over a second, as the
  // server gives the free memory of its heaps back a moment after its last request.
  long SettledRSSKiB() const {
    long lowest = -1;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = RSSKiB();
      if (now > 0 && (lowest < 0 || now < lowest)) lowest = now;
    }
    return lowest;
  }
  std::string Out() const { return ReadFile(dir_ / "out"); }
  std::string Err() const { return ReadFile(dir_ / "err"); }
  // Both streams: the logger writes to standard output, start-up failures go to standard error.
  std::string Output() const { return Out() + Err(); }
  // The output so far and, once the process ended, how: for failure messages.
  std::string State() {
    std::string out = "server output:\n" + Output();
    if (Exited() && status_ >= 0) {
      out += status_ >= 128 ? fmt::format("server killed by signal {}\n", status_ - 128)
                            : fmt::format("server ended with status {}\n", status_);
    }
    return out;
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
  }
  ~ServerProcess() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // The process's own folder: its output files, and room for a test's scratch files.
  const fs::path& Dir() const { return dir_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  fs::path dir_;
};

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  // How curl itself ended: its exit status (-1 when it could not be run) and standard error.
  int curlStatus = -1;
  std::string curlErr;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  nlohmann::json JSON() const { return nlohmann::json::parse(body, nullptr, false); }
};

// curl against 127.0.0.1:port; the body goes through a file of its own in `dir`. "HEAD" is sent
// as curl -I.
inline Reply curl(const fs::path& dir, int port, const std::string& method, const std::string& target,
                  std::vector<std::string> extra = {}) {
  static std::atomic<int> counter{0};
  const fs::path body = dir / fmt::format("body-{}-{}", ::getpid(), counter++);
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-X", method, "-D", "-", "-o", body.string()};
  if (method == "HEAD") argv = {"/usr/bin/curl", "-sS", "-I", "-D", "-", "-o", body.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(fmt::format("http://127.0.0.1:{}{}", port, target));
  ProcessOptions opts;
  opts.argv = argv;
  opts.env = BaseEnv();
  opts.timeout = std::chrono::seconds(120);
  auto r = RunProcess(opts);
  Reply out;
  if (!r) {
    out.curlErr = r.error().text();
    return out;
  }
  out.curlStatus = r->status;
  out.curlErr = r->err;
  std::istringstream head(r->out);
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      out.status = std::stoi(line.substr(9, 3));
      out.headers.clear();
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    out.headers.emplace(name, value);
  }
  out.body = ReadFile(body);
  std::error_code ec;
  fs::remove(body, ec);
  return out;
}

}  // namespace tess::e2e::harness
