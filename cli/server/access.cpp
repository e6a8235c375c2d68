/*
 * Decides from three strings of a request whether it counts as local, by parsing and comparing
 * alone, with no name lookup. MayUseStartupCredentials checks the peer address, then the Host,
 * then the Origin, and the first failed test refuses. Malformed values are never repaired: they
 * come back in a form that matches no loopback name.
 */
#include "cli/server/access.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/client.hpp"

namespace tess::cli::server {

namespace {

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  std::string a(address);
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(v6.s6_addr, loop, 16) == 0) return true;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6.s6_addr, mapped, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string HostOfHostHeader(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::string(host);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isDigits(rest.substr(1)))) return std::string(host);
    return std::string(host.substr(0, close + 1));
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    // "localhost:" or "localhost:80x" is returned whole and so fails the name comparison.
    if (!isDigits(host.substr(colon + 1))) return std::string(host);
    return std::string(host.substr(0, colon));
  }
  return std::string(host);
}

bool IsLoopbackHostName(std::string_view host) {
  return net::EqualFold(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

namespace {

// The host of an Origin value ("http://localhost:8082" -> "localhost"), "" when it has none.
std::string hostOfOrigin(std::string_view origin) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = origin.substr(scheme + 3);
  if (rest.find_first_of("/?#@") != std::string_view::npos) return "";
  return HostOfHostHeader(rest);
}

}  // namespace

bool MayUseStartupCredentials(const RequestOrigin& r) {
  if (!IsLoopbackAddress(r.peerAddress)) return false;
  if (!IsLoopbackHostName(HostOfHostHeader(r.host))) return false;
  if (r.origin.empty()) return true;
  // "null" (a sandboxed or file page) and any other host are foreign.
  return IsLoopbackHostName(hostOfOrigin(r.origin));
}

}  // namespace tess::cli::server
