/*
 * Sorts IP addresses into kinds and builds connect policies from them. Text and socket addresses
 * are both reduced to a host-order IPv4 number or 16 IPv6 bytes, so they share the same range
 * tables. A policy is handed out only when the context carries the remote-peer mark; an empty one
 * means no limit. The mark is a bool stored in the context under a single key.
 */
#include "net/destination.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace tess::net {

namespace {

constexpr std::string_view kRemotePeerKey = "net.remote_peer";

AddressKind classifyV4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x00000000u, 8)) return AddressKind::Unspecified;  // 0.0.0.0/8 ("this host")
  if (in(0x7f000000u, 8)) return AddressKind::Loopback;
  if (in(0xa9fe0000u, 16)) return AddressKind::LinkLocal;
  if (in(0x0a000000u, 8) || in(0xac100000u, 12) || in(0xc0a80000u, 16) || in(0x64400000u, 10))
    return AddressKind::Private;
  if (in(0xe0000000u, 4)) return AddressKind::Multicast;
  if (in(0xc0000000u, 24) || in(0xc6120000u, 15) || in(0xf0000000u, 4)) return AddressKind::Reserved;
  return AddressKind::Public;
}

// Reads four bytes in network order, so 7f 00 00 01 becomes 0x7f000001 on any host.
std::uint32_t v4At(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

AddressKind classifyV6(const unsigned char (&b)[16]) {
  static const unsigned char zero[16] = {};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, mapped, 12) == 0) return classifyV4(v4At(b + 12));  // ::ffff:a.b.c.d
  if (std::memcmp(b, zero, 16) == 0) return AddressKind::Unspecified;
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return AddressKind::Loopback;
  if (std::memcmp(b, zero, 12) == 0) return classifyV4(v4At(b + 12));   // ::a.b.c.d (IPv4-compatible)
  if (std::memcmp(b, nat64, 12) == 0) return classifyV4(v4At(b + 12));  // 64:ff9b::a.b.c.d
  if (std::memcmp(b, nat64, 4) == 0 && b[4] == 0 && b[5] == 1) return AddressKind::Private;  // 64:ff9b:1::/48
  if (b[0] == 0x20 && b[1] == 0x02) {  // 2002:aabb:ccdd::/48 (6to4 of a.b.c.d)
    const AddressKind k = classifyV4(v4At(b + 2));
    if (k != AddressKind::Public) return k;
  }
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressKind::LinkLocal;  // fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressKind::Private;    // fec0::/10
  if ((b[0] & 0xfe) == 0xfc) return AddressKind::Private;                    // fc00::/7
  if (b[0] == 0xff) return AddressKind::Multicast;                           // ff00::/8
  return AddressKind::Public;
}

}  // namespace

AddressKind ClassifyAddress(std::string_view ip) {
  // inet_pton needs a terminated string, which a string_view does not promise. It takes full
  // numeric forms only, so "127.1" and "[::1]" match neither family and end as Invalid.
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return classifyV4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    unsigned char b[16];
    std::memcpy(b, v6.s6_addr, 16);
    return classifyV6(b);
  }
  return AddressKind::Invalid;
}

AddressKind ClassifyAddress(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr) return AddressKind::Invalid;
  // The length is checked before the copy, so a truncated address is Invalid rather than read past
  // its end.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    return classifyV4(ntohl(in.sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in{};
    std::memcpy(&in, sa, sizeof in);
    unsigned char b[16];
    std::memcpy(b, in.sin6_addr.s6_addr, 16);
    return classifyV6(b);
  }
  return AddressKind::Invalid;
}

std::string_view AddressKindName(AddressKind k) {
  switch (k) {
    case AddressKind::Public: return "public";
    case AddressKind::Loopback: return "loopback";
    case AddressKind::LinkLocal: return "link-local";
    case AddressKind::Private: return "private";
    case AddressKind::Unspecified: return "unspecified";
    case AddressKind::Multicast: return "multicast";
    case AddressKind::Reserved: return "reserved";
    case AddressKind::Invalid: break;
  }
  return "invalid";
}

std::string AddressText(const sockaddr* sa, socklen_t len) {
  // Sized for the longest IPv6 text, which also leaves room for IPv4.
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa == nullptr) return "";
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    if (inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf) != nullptr) return buf;
  } else if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in{};
    std::memcpy(&in, sa, sizeof in);
    if (inet_ntop(AF_INET6, &in.sin6_addr, buf, sizeof buf) != nullptr) return buf;
  }
  return "";
}

// Invalid is not Public either, so an unknown family or a short length is refused.
bool PublicDestinationsOnly(const sockaddr* sa, socklen_t len) {
  return ClassifyAddress(sa, len) == AddressKind::Public;
}

Context MarkRemotePeer(const Context& ctx) { return ctx.WithValue(std::string(kRemotePeerKey), true); }

bool FromRemotePeer(const Context& ctx) {
  const bool* v = ctx.ValueAs<bool>(kRemotePeerKey);
  // A present value is not enough: WithoutRemotePeerMark stores false under the same key.
  return v != nullptr && *v;
}

Context WithoutRemotePeerMark(const Context& ctx) {
  if (!FromRemotePeer(ctx)) return ctx;
  // Covers the mark with false in a derived context; the context passed in stays marked.
  return ctx.WithValue(std::string(kRemotePeerKey), false);
}

ConnectPolicy RequestURLPolicy(const Context& ctx) {
  if (!FromRemotePeer(ctx)) return nullptr;
  return PublicDestinationsOnly;
}

ConnectPolicy RequestURLPolicy(const Context& ctx, const CredentialScope& platform, std::string_view url) {
  // The mark is tested first, so an unmarked context gets no policy whatever the URL. With the
  // mark, a URL the scope allows is exempt from the address check, even if it resolves to a
  // private address.
  if (!FromRemotePeer(ctx) || platform.Allows(url)) return nullptr;
  return PublicDestinationsOnly;
}

}  // namespace tess::net
