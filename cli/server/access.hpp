#pragma once
// Who may act with the server's start-up credentials.
//
// A request that carries its own "Authorization" acts with those credentials, from wherever it
// comes. A request without one acts with the credentials the server was started with, and only
// when it is plainly local: its peer is a loopback address, its Host names the loopback host
// ("localhost", "127.0.0.1" or "[::1]", any port), and it has no Origin of another host. A page of
// another site (cross-site request forgery, DNS rebinding) or another machine on the network
// therefore cannot use the operator's credentials.

#include <string>
#include <string_view>

namespace tess::cli::server {

// 127.0.0.0/8, ::1 and their IPv4-mapped IPv6 forms.
bool IsLoopbackAddress(std::string_view address);
// The host part of a Host header value ("localhost:8082" -> "localhost", "[::1]:80" -> "[::1]").
std::string HostOfHostHeader(std::string_view host);
// "localhost" (any case), "127.0.0.1" or "[::1]".
bool IsLoopbackHostName(std::string_view host);

struct RequestOrigin {
  std::string peerAddress;  // the socket's peer address
  std::string host;         // the "Host" header
  std::string origin;       // the "Origin" header; "" when absent
};

// May a request without "Authorization" run with the start-up credentials?
bool MayUseStartupCredentials(const RequestOrigin& r);

}  // namespace tess::cli::server
