#pragma once
// Where a fetch may connect to.
//
// In server mode a request from another machine can hand the server a URL to fetch. Such a
// request must not be able to reach what only the server's own machine or network can reach:
// its loopback services, link-local cloud metadata endpoints, or hosts of a private network.
// The server marks the context of such requests (MarkRemotePeer); the fetchers of URLs that come
// from a request then connect only to public addresses (PublicDestinationsOnly). The rule is
// applied to the address actually connected to, for every connection of every redirect hop, so
// neither a host name that resolves to an inner address nor a redirect gets around it.

#include <sys/socket.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "net/credentials.hpp"

namespace tess::net {

enum class AddressKind {
  Public,
  Loopback,     // 127.0.0.0/8, ::1
  LinkLocal,    // 169.254.0.0/16, fe80::/10
  Private,      // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10 (carrier-grade NAT),
                // fc00::/7, fec0::/10 (site-local), 64:ff9b:1::/48 (local-use NAT64)
  Unspecified,  // 0.0.0.0/8, ::
  Multicast,    // 224.0.0.0/4, ff00::/8
  Reserved,     // 192.0.0.0/24 (protocol assignments), 198.18.0.0/15 (benchmarking),
                // 240.0.0.0/4 (incl. the broadcast address 255.255.255.255)
  Invalid,      // not an IP address
};

// The kind of a numeric IPv4 or IPv6 address ("10.1.2.3", "::ffff:127.0.0.1"). An IPv6 address
// that carries an IPv4 address (IPv4-mapped ::ffff:0:0/96, IPv4-compatible ::/96, NAT64
// 64:ff9b::/96, 6to4 2002::/16) has the kind of that IPv4 address. Host names are Invalid.
AddressKind ClassifyAddress(std::string_view ip);
// The same for a socket address (AF_INET or AF_INET6; any other family is Invalid).
AddressKind ClassifyAddress(const sockaddr* sa, socklen_t len);
std::string_view AddressKindName(AddressKind k);

// The numeric text of a socket address ("127.0.0.1", "::1"); "" for another family.
std::string AddressText(const sockaddr* sa, socklen_t len);

// Decides, before a connection is opened, whether the transport may connect to an address.
using ConnectPolicy = std::function<bool(const sockaddr* sa, socklen_t len)>;

// Allows public addresses only.
bool PublicDestinationsOnly(const sockaddr* sa, socklen_t len);

// The context of a request that came from a peer other than this machine.
Context MarkRemotePeer(const Context& ctx);
// Does the context carry the mark? (false for a context without it)
bool FromRemotePeer(const Context& ctx);
// The context with the mark taken off again: for fetches of URLs the platform gave rather
// than the request.
Context WithoutRemotePeerMark(const Context& ctx);

// The policy for fetching a URL that came from the request of `ctx`: public addresses only when
// the context carries the mark, otherwise none (anything may be connected to).
ConnectPolicy RequestURLPolicy(const Context& ctx);
// The same for a link a platform client fetches for the request of `ctx`: a link to one of the
// platform's own origins (those `platform` lets carry the platform's credentials) is fetched
// without a limit, so a platform or document store on a private network stays reachable; any
// other link gets RequestURLPolicy(ctx).
ConnectPolicy RequestURLPolicy(const Context& ctx, const CredentialScope& platform, std::string_view url);

}  // namespace tess::net
