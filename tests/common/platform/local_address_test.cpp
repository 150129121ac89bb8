/*
 * Checks a loopback test on host text, a test of whether a parsed address is local, and the order
 * and text form of address-and-port pairs. The first works on raw text; the other two start from
 * parse_ip_address, whose result is dereferenced unchecked, so their literals must be valid
 * addresses.
 */
#include <gtest/gtest.h>

#include "common/platform/local_address.hpp"

namespace wexo {
namespace local_address_test {

TEST(IsLoopbackHost, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},     {"LocalHost", true},       {"LOCALHOST", true},   {"127.0.0.1", true},
      {"127.5.6.7", true},     {"127.255.255.255", true}, {"::1", true},         {"0:0:0:0:0:0:0:1", true},
      {"0::1", true},          {"localhost.", false},     {"[::1]", false},      {"::ffff:127.0.0.1", false},
      {"128.0.0.1", false},    {"10.0.0.1", false},       {"::", false},         {"0.0.0.0", false},
      {"127.1", false},        {"127.000.0.1", false},    {"::1%lo", false},     {"", false},
      {"localhost:80", false}, {"my-localhost", false},   {"127.0.0.1 ", false},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(is_loopback_host(host), expected) << host;
  }
}

TEST(IsLocalAddress, LoopbackAndUnspecifiedAreLocal) {
  for (const char* text : {"127.0.0.1", "127.9.9.9", "0.0.0.0"}) {
    EXPECT_TRUE(is_local_address(*parse_ip_address(text))) << text;
  }
  // TEST-NET-3 is never assigned to this machine.
  EXPECT_FALSE(is_local_address(*parse_ip_address("203.0.113.10")));
}

TEST(SocketAddress, OrdersIpv4BeforeIpv6ThenBytesThenPort) {
  const SocketAddress a{*parse_ip_address("10.0.0.1"), 80};
  const SocketAddress b{*parse_ip_address("10.0.0.1"), 81};
  const SocketAddress c{*parse_ip_address("127.0.0.1"), 1};
  const SocketAddress d{*parse_ip_address("::1"), 1};
  // a and b differ in port alone; b and c show that the address outweighs the port, since 81
  // against 1 would order them the other way.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_EQ(d.to_string(), "[::1]:1");
  EXPECT_EQ(c.to_string(), "127.0.0.1:1");
}

}  // namespace local_address_test
}  // namespace wexo
