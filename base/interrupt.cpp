#include "base/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace tess::interrupt {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The first signal that arrived (0: none) and the pipe the handler tells the watcher through.
std::atomic<int> received{0};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int sig) {
  const int saved = errno;
  int none = 0;
  received.compare_exchange_strong(none, sig);
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const auto b = static_cast<unsigned char>(sig);
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// The recorded temporary paths. Never destroyed: ExitNow may run while static objects are
// being torn down.
struct Registry {
  std::mutex lock;
  std::set<std::string> files;
  std::set<std::string> dirs;
};
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

struct Watch::State {
  std::function<void()> cancel;
  std::chrono::milliseconds grace{};
  int readFd = -1;
  int writeFd = -1;
  std::array<struct sigaction, kSignals.size()> previous{};
  std::thread watcher;
  bool stopped = false;

  void run() {
    unsigned char b = 0;
    for (;;) {
      ssize_t n = ::read(readFd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // told to stop
      break;
    }
    const int sig = received.load();
    if (cancel) cancel();
    // The run unwinds and ends the process itself; a second signal or the end of the grace
    // period ends it here.
    pollfd p{readFd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + grace;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        ssize_t n = ::read(readFd, &b, 1);
        if (n > 0 && b == 0) continue;  // a stop request comes too late: the signal wins
      }
      break;
    }
    ExitNow(sig);
  }

  // The handlers as they were, the watcher ended.
  void stop() {
    if (stopped) return;
    stopped = true;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    if (auto sig = Received()) ExitNow(*sig);
    wakeFd.store(-1);
    const unsigned char quit = 0;
    (void)!::write(writeFd, &quit, 1);
    if (watcher.joinable()) watcher.join();
    ::close(readFd);
    ::close(writeFd);
  }
};

namespace {
std::mutex liveLock;
Watch::State* live = nullptr;
}  // namespace

Watch::Watch(std::function<void()> cancel, std::chrono::milliseconds grace) : state_(new State()) {
  state_->cancel = std::move(cancel);
  state_->grace = grace;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    // Without the pipe the signals keep their usual effect.
    state_->stopped = true;
    return;
  }
  state_->readFd = fds[0];
  state_->writeFd = fds[1];
  wakeFd.store(fds[1]);
  state_->watcher = std::thread([s = state_] { s->run(); });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &state_->previous[i]);
  std::lock_guard g(liveLock);
  live = state_;
}

Watch::~Watch() {
  {
    std::lock_guard g(liveLock);
    if (live == state_) live = nullptr;
  }
  state_->stop();
  delete state_;
}

void StopWatching() {
  std::lock_guard g(liveLock);
  if (live != nullptr) live->stop();
}

std::optional<int> Received() {
  const int sig = received.load();
  if (sig == 0) return std::nullopt;
  return sig;
}

void ExitNow(int sig) {
  Registry& r = registry();
  r.lock.lock();  // held to the end: nothing is created or renamed from here on
  for (const auto& f : r.files) ::unlink(f.c_str());
  for (const auto& d : r.dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  ::_exit(StatusOf(sig));
}

int CreateTemp(const std::string& path, int flags, mode_t mode) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  if (Received()) {
    errno = ECANCELED;
    return -1;
  }
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) r.files.insert(path);
  return fd;
}

int MakeTemp(std::string& templ) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  if (Received()) {
    errno = ECANCELED;
    return -1;
  }
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd >= 0) r.files.insert(templ);
  return fd;
}

int CommitTemp(const std::string& temp, const std::string& target) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  // A run stopped by a signal leaves its output as an immediate end would have.
  if (Received()) {
    errno = ECANCELED;
    return -1;
  }
  int rc = ::rename(temp.c_str(), target.c_str());
  if (rc == 0) r.files.erase(temp);
  return rc;
}

void RemoveTemp(const std::string& temp) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  ::unlink(temp.c_str());
  r.files.erase(temp);
}

bool MakeTempDir(std::string& templ) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  if (Received()) {
    errno = ECANCELED;
    return false;
  }
  if (::mkdtemp(templ.data()) == nullptr) return false;
  r.dirs.insert(templ);
  return true;
}

void RemoveTempDir(const std::string& path) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  r.dirs.erase(path);
}

}  // namespace tess::interrupt
