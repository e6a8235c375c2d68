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

DisconnectWatcher::DisconnectWatcher(ConnectionAddresses conn, Context::CancelFunc cancel)
    : thread_([conn = std::move(conn), cancel = std::move(cancel)](std::stop_token stop) {
        const int fd = FindConnection(conn);
        if (fd < 0) return;
        while (!stop.stop_requested()) {
          pollfd p{.fd = fd, .events = POLLRDHUP, .revents = 0};
          int rc = ::poll(&p, 1, 100);
          if (rc < 0 && errno != EINTR) return;
          if (rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if ((p.revents & POLLNVAL) == 0) cancel();
            return;
          }
        }
      }) {}

DisconnectWatcher::~DisconnectWatcher() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tess::cli::server
