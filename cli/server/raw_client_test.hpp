#pragma once
// A client of the in-process server tests that sends bytes exactly as given (no encoding of the
// target, no added headers) and reads the answer until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tess::cli::server::testing {

inline int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes or `limit` passes.
inline std::string readAll(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends `request` on a new connection and gives what came back ("" when it could not connect).
inline std::string exchangeRaw(int port, const std::string& request,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out = readAll(fd, limit);
  ::close(fd);
  return out;
}

// The status of an answer's first (final) status line; 0 when there is none.
inline int statusOf(const std::string& answer) {
  std::size_t at = 0;
  while (answer.compare(at, 9, "HTTP/1.1 ") == 0 || answer.compare(at, 9, "HTTP/1.0 ") == 0) {
    int status = std::atoi(answer.substr(at + 9, 3).c_str());
    if (status >= 200 || status < 100) return status;
    std::size_t end = answer.find("\r\n\r\n", at);  // an interim answer: the next one counts
    if (end == std::string::npos) return status;
    at = end + 4;
  }
  return 0;
}

// The body after the head of an answer with a Content-Length (or the rest when the server closed).
inline std::string bodyOf(const std::string& answer) {
  std::size_t at = 0;
  while (true) {
    std::size_t end = answer.find("\r\n\r\n", at);
    if (end == std::string::npos) return "";
    int status = std::atoi(answer.substr(at + 9, 3).c_str());
    if (status >= 200 || status < 100) return answer.substr(end + 4);
    at = end + 4;
  }
}

}  // namespace tess::cli::server::testing
