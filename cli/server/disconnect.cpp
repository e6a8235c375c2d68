/*
 * Cancels a running request when the peer of its socket hangs up. Add puts an entry in a list and
 * returns a Watch whose destructor takes it out again, while one thread in run goes over that list
 * at intervals. For an entry past the grace time it looks up the descriptor once through
 * FindConnection, then polls it without waiting. mu_ guards the list and its entries; the cancel
 * functions run after it is released.
 */
#include "cli/server/disconnect.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tess::cli::server {

namespace {

// The numeric address and port of a socket address.
bool addressOf(const sockaddr_storage& ss, std::string& addr, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) == nullptr) return false;
    port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf) == nullptr) return false;
    port = ntohs(in->sin6_port);
  } else {
    return false;
  }
  addr = buf;
  return true;
}

bool sameEnd(int fd, bool peer, const std::string& wantAddr, int wantPort) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return false;
  std::string addr;
  int port = -1;
  return addressOf(ss, addr, port) && port == wantPort && addr == wantAddr;
}

}  // namespace

int FindConnection(const ConnectionAddresses& conn) {
  if (conn.remotePort < 0 || conn.localPort < 0) return -1;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this directory scan
    // itself holds.
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(d)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (sameEnd(static_cast<int>(fd), true, conn.remoteAddr, conn.remotePort) &&
        sameEnd(static_cast<int>(fd), false, conn.localAddr, conn.localPort)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The thread starts in the initializer list and uses the other members at once, so thread_ has to
// stay the last one declared.
DisconnectWatcher::DisconnectWatcher(std::chrono::milliseconds grace, std::chrono::milliseconds every)
    : grace_(grace), every_(every), thread_([this](std::stop_token stop) { run(stop); }) {}

DisconnectWatcher::~DisconnectWatcher() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

DisconnectWatcher::Watch DisconnectWatcher::Add(ConnectionAddresses conn, Context::CancelFunc cancel) {
  std::lock_guard lock(mu_);
  // List iterators survive other inserts and erases, so the Watch can keep one and erase its own
  // entry later.
  entries_.push_front(Entry{std::move(conn), std::move(cancel), std::chrono::steady_clock::now()});
  return Watch(this, entries_.begin());
}

DisconnectWatcher::Watch::~Watch() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  owner_->entries_.erase(it_);
}

void DisconnectWatcher::run(std::stop_token stop) {
  std::vector<Context::CancelFunc> hungUp;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      // The predicate is constantly false, so only the interval or a stop request ends the wait.
      wake_.wait_for(lock, stop, every_, [] { return false; });
      if (stop.stop_requested()) return;
      const auto now = std::chrono::steady_clock::now();
      // The lock is held while a socket is looked at: its request cannot withdraw, so its
      // connection cannot be closed (and its number reused) meanwhile.
      for (Entry& e : entries_) {
        if (e.fd == -1 || now - e.since < grace_) continue;
        // The lookup happens once: a result of -1 is kept and the entry is skipped from then on.
        if (e.fd == -2) e.fd = FindConnection(e.conn);
        if (e.fd < 0) continue;
        pollfd p{.fd = e.fd, .events = POLLRDHUP, .revents = 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
          // POLLNVAL means the descriptor is not open, which says nothing about the peer, so the
          // entry is dropped without cancelling.
          if ((p.revents & POLLNVAL) == 0) hungUp.push_back(e.cancel);
          e.fd = -1;
        }
      }
    }
    // Runs without mu_, so a cancel function may block or end a Watch without deadlocking.
    for (auto& cancel : hungUp) cancel();
    hungUp.clear();
  }
}

}  // namespace tess::cli::server
