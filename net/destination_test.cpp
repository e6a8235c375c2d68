// The address classifier, the remote-peer mark and the connect policy of the curl transport
// against a loopback test server.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/client.hpp"
#include "net/destination.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::net {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using ::testing::HasSubstr;

TEST(Destination, ClassifiesAddresses) {
  struct Case {
    const char* ip;
    AddressKind kind;
  };
  const Case cases[] = {
      // IPv4 ranges and their edges.
      {"0.0.0.0", AddressKind::Unspecified},
      {"0.255.255.255", AddressKind::Unspecified},
      {"1.0.0.0", AddressKind::Public},
      {"9.255.255.255", AddressKind::Public},
      {"10.0.0.0", AddressKind::Private},
      {"10.255.255.255", AddressKind::Private},
      {"11.0.0.0", AddressKind::Public},
      {"126.255.255.255", AddressKind::Public},
      {"127.0.0.1", AddressKind::Loopback},
      {"127.255.255.254", AddressKind::Loopback},
      {"128.0.0.0", AddressKind::Public},
      {"169.253.255.255", AddressKind::Public},
      {"169.254.0.0", AddressKind::LinkLocal},
      {"169.254.169.254", AddressKind::LinkLocal},
      {"169.255.0.0", AddressKind::Public},
      {"172.15.255.255", AddressKind::Public},
      {"172.16.0.0", AddressKind::Private},
      {"172.31.255.255", AddressKind::Private},
      {"172.32.0.0", AddressKind::Public},
      {"192.167.255.255", AddressKind::Public},
      {"192.168.0.1", AddressKind::Private},
      {"192.168.255.255", AddressKind::Private},
      {"192.169.0.0", AddressKind::Public},
      {"8.8.8.8", AddressKind::Public},
      // Shared, special-purpose, multicast and reserved ranges.
      {"100.63.255.255", AddressKind::Public},
      {"100.64.0.0", AddressKind::Private},
      {"100.100.100.200", AddressKind::Private},
      {"100.127.255.255", AddressKind::Private},
      {"100.128.0.0", AddressKind::Public},
      {"191.255.255.255", AddressKind::Public},
      {"192.0.0.0", AddressKind::Reserved},
      {"192.0.0.192", AddressKind::Reserved},
      {"192.0.0.255", AddressKind::Reserved},
      {"192.0.1.0", AddressKind::Public},
      {"192.0.2.2", AddressKind::Public},  // documentation ranges stay public
      {"198.51.100.1", AddressKind::Public},
      {"203.0.113.1", AddressKind::Public},
      {"198.17.255.255", AddressKind::Public},
      {"198.18.0.0", AddressKind::Reserved},
      {"198.19.255.255", AddressKind::Reserved},
      {"198.20.0.0", AddressKind::Public},
      {"223.255.255.255", AddressKind::Public},
      {"224.0.0.1", AddressKind::Multicast},
      {"239.255.255.255", AddressKind::Multicast},
      {"240.0.0.0", AddressKind::Reserved},
      {"255.255.255.255", AddressKind::Reserved},
      // IPv6.
      {"::", AddressKind::Unspecified},
      {"::1", AddressKind::Loopback},
      {"::1:0:0:0", AddressKind::Public},
      {"fe80::1", AddressKind::LinkLocal},
      {"febf:ffff::1", AddressKind::LinkLocal},
      {"fec0::1", AddressKind::Private},
      {"feff:ffff::1", AddressKind::Private},
      {"ff02::1", AddressKind::Multicast},
      {"ff00::", AddressKind::Multicast},
      {"feff::1", AddressKind::Private},
      {"fe7f::1", AddressKind::Public},
      {"fc00::1", AddressKind::Private},
      {"fdff:ffff::1", AddressKind::Private},
      {"fbff::1", AddressKind::Public},
      {"fe00::1", AddressKind::Public},
      {"2001:db8::1", AddressKind::Public},
      {"2606:4700::1111", AddressKind::Public},
      // IPv4-mapped IPv6 addresses have the kind of their IPv4 address.
      {"::ffff:127.0.0.1", AddressKind::Loopback},
      {"::ffff:7f00:1", AddressKind::Loopback},
      {"::ffff:10.1.2.3", AddressKind::Private},
      {"::ffff:169.254.169.254", AddressKind::LinkLocal},
      {"::ffff:192.168.1.1", AddressKind::Private},
      {"::ffff:0.0.0.0", AddressKind::Unspecified},
      {"::ffff:8.8.8.8", AddressKind::Public},
      {"::ffff:100.100.100.200", AddressKind::Private},
      // So do IPv4-compatible, NAT64 and 6to4 addresses.
      {"::127.0.0.1", AddressKind::Loopback},
      {"::2", AddressKind::Unspecified},
      {"::a00:5", AddressKind::Private},
      {"::8.8.8.8", AddressKind::Public},
      {"64:ff9b::a00:5", AddressKind::Private},
      {"64:ff9b::127.0.0.1", AddressKind::Loopback},
      {"64:ff9b::169.254.169.254", AddressKind::LinkLocal},
      {"64:ff9b::8.8.8.8", AddressKind::Public},
      {"64:ff9b:1::a00:5", AddressKind::Private},
      {"64:ff9b:2::1", AddressKind::Public},
      {"2002:7f00:1::1", AddressKind::Loopback},
      {"2002:a9fe:a9fe::", AddressKind::LinkLocal},
      {"2002:c0a8:101::1", AddressKind::Private},
      {"2002:808:808::1", AddressKind::Public},
      {"2003::1", AddressKind::Public},
      // Not numeric addresses.
      {"localhost", AddressKind::Invalid},
      {"", AddressKind::Invalid},
      {"127.1", AddressKind::Invalid},
      {"[::1]", AddressKind::Invalid},
      {"10.0.0.256", AddressKind::Invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyAddress(c.ip), c.kind) << c.ip;
  }

  // Socket addresses give the same kinds, and their text.
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "172.20.1.2", &v4.sin_addr), 1);
  EXPECT_EQ(ClassifyAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4), AddressKind::Private);
  EXPECT_EQ(AddressText(reinterpret_cast<sockaddr*>(&v4), sizeof v4), "172.20.1.2");
  EXPECT_FALSE(PublicDestinationsOnly(reinterpret_cast<sockaddr*>(&v4), sizeof v4));
  // A length too short for the family is not trusted.
  EXPECT_EQ(ClassifyAddress(reinterpret_cast<sockaddr*>(&v4), 4), AddressKind::Invalid);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:169.254.1.1", &v6.sin6_addr), 1);
  EXPECT_EQ(ClassifyAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6), AddressKind::LinkLocal);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:4860::8888", &v6.sin6_addr), 1);
  EXPECT_TRUE(PublicDestinationsOnly(reinterpret_cast<sockaddr*>(&v6), sizeof v6));
  sockaddr local{};
  local.sa_family = AF_UNIX;
  EXPECT_FALSE(PublicDestinationsOnly(&local, sizeof local));
}

TEST(Destination, RemotePeerMark) {
  const Context plain;
  EXPECT_FALSE(FromRemotePeer(plain));
  EXPECT_FALSE(RequestURLPolicy(plain));
  const Context marked = MarkRemotePeer(plain);
  EXPECT_TRUE(FromRemotePeer(marked));
  EXPECT_TRUE(RequestURLPolicy(marked));
  // Children keep the mark; taking it off leaves the parent marked.
  auto [child, cancel] = marked.WithTimeout(std::chrono::seconds(5));
  EXPECT_TRUE(FromRemotePeer(child));
  cancel();
  EXPECT_FALSE(FromRemotePeer(WithoutRemotePeerMark(marked)));
  EXPECT_FALSE(RequestURLPolicy(WithoutRemotePeerMark(marked)));
  EXPECT_TRUE(FromRemotePeer(marked));
}

class ConnectPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    ASSERT_TRUE(other.Start());
  }
  static Request get(std::string url, ConnectPolicy policy) {
    Request r;
    r.url = std::move(url);
    r.connectPolicy = std::move(policy);
    return r;
  }
  FakePlatform fake, other;
};

TEST_F(ConnectPolicyTest, RefusesLoopbackByAddressNotByName) {
  fake.On("GET", "/doc", Answer::Text("document"));
  Client client;
  // Without a policy the loopback server answers.
  auto open = client.Do(get(fake.URL() + "/doc", nullptr));
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_EQ(open->body, "document");
  // With public destinations only it is never connected to; neither under a name that resolves
  // to it. The refusal names the address and its kind, not the link's secrets.
  const std::string port = std::to_string(fake.Port());
  for (const std::string& url : {fake.URL() + "/doc", "http://localhost:" + port + "/doc#key",
                                "http://[::ffff:127.0.0.1]:" + port + "/doc"}) {
    SCOPED_TRACE(url);
    fake.ClearRequests();
    auto refused = client.Do(get(url, PublicDestinationsOnly));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), HasSubstr("refused to connect to"));
    EXPECT_THAT(refused.error().text(), HasSubstr("(loopback address)"));
    EXPECT_THAT(refused.error().text(), ::testing::Not(HasSubstr("key")));
    EXPECT_EQ(fake.Count("GET", "/doc"), 0u);
  }
}

TEST_F(ConnectPolicyTest, EveryHopAndNoReusedConnection) {
  // A policy that lets one server be reached and refuses the other: a redirect from the allowed
  // server to the refused one fails at the second hop.
  const int allowedPort = fake.Port();
  auto onlyFake = [allowedPort](const sockaddr* sa, socklen_t len) {
    if (sa->sa_family != AF_INET || len < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
    return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port) == allowedPort;
  };
  fake.On("GET", "/hop", Answer::Redirect(other.URL() + "/inner"));
  fake.On("GET", "/doc", Answer::Text("fine"));
  other.On("GET", "/inner", Answer::Text("inner secret"));
  Client client;
  auto direct = client.Do(get(fake.URL() + "/doc", onlyFake));
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->body, "fine");
  auto hop = client.Do(get(fake.URL() + "/hop", onlyFake));
  ASSERT_FALSE(hop);
  EXPECT_THAT(hop.error().text(), HasSubstr("refused to connect to 127.0.0.1"));
  EXPECT_EQ(fake.Count("GET", "/hop"), 1u);
  EXPECT_EQ(other.Count("GET", "/inner"), 0u);

  // A connection opened earlier without a policy (kept alive in the pool) is not reused for a
  // request with one.
  auto warm = client.Do(get(other.URL() + "/inner", nullptr));
  ASSERT_TRUE(warm) << warm.error().text();
  auto reuse = client.Do(get(other.URL() + "/inner", onlyFake));
  ASSERT_FALSE(reuse);
  EXPECT_EQ(other.Count("GET", "/inner"), 1u);
}

TEST_F(ConnectPolicyTest, ProxyIsNotUsedForAGuardedRequest) {
  // A proxy in the environment would be the address checked, and would fetch the inner address
  // for us; a guarded request goes direct (and is refused here).
  fake.On("GET", ".*", Answer::Text("via proxy"));
  ::setenv("http_proxy", fake.URL().c_str(), 1);
  Client client;
  Request req = get("http://203.0.113.1:9/doc", [](const sockaddr* sa, socklen_t len) {
    return ClassifyAddress(sa, len) != AddressKind::Loopback;  // the proxy is loopback
  });
  auto [ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(300));
  req.ctx = ctx;
  auto r = client.Do(std::move(req));
  cancel();
  ::unsetenv("http_proxy");
  EXPECT_EQ(fake.Requests().size(), 0u);
  (void)r;  // 203.0.113.1 (documentation range) is not reachable; only the proxy matters here
}

}  // namespace
}  // namespace tess::net
