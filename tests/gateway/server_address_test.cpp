#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/server_address.hpp"
#include "tests/support/table_resolver.hpp"

namespace wexo::gateway {
namespace server_address_test {

// A resolver answering from a fixed table; unknown names fail to resolve.
using wexo::testing::table_resolver;

// Any look-up fails the test: for hosts that must be decided without resolving.
const HostResolver kNoLookup = [](const std::string& host,
                                  std::uint16_t) -> Result<std::vector<SocketAddress>, std::string> {
  ADD_FAILURE() << "unexpected look-up of " << host;
  return unexpected(std::string("no look-up expected"));
};

constexpr const char* kRemote =
    "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted";
constexpr const char* kCredentials = "Wexo Server address must not include credentials, a query, or a fragment";
constexpr const char* kInvalid = "Wexo Server address must be a valid HTTP or HTTPS URL";
constexpr const char* kScheme = "Wexo Server address must use http or https";

TEST(AgentGatewayConnectUrl, Table) {
  const HostResolver resolver = table_resolver({
      {"gateway-box", {"127.0.0.1"}},
      {"dual-box", {"127.0.0.1", "::1"}},
      {"lan-box", {"192.168.1.4"}},
      {"mixed-box", {"127.0.0.1", "192.168.1.4"}},
      {"empty-box", {}},
  });
  struct Case {
    std::string address;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:6790", "ws://127.0.0.1:6790/v1/agent-gateway/connect", true},
      {"http://127.0.0.1:6790/", "ws://127.0.0.1:6790/v1/agent-gateway/connect", true},
      {"  http://127.0.0.1:6790  ", "ws://127.0.0.1:6790/v1/agent-gateway/connect", true},
      {"https://10.1.2.3/base/", "wss://10.1.2.3/base/v1/agent-gateway/connect", true},
      {"https://10.1.2.3/base///", "wss://10.1.2.3/base/v1/agent-gateway/connect", true},
      {"https://10.1.2.3:443", "wss://10.1.2.3/v1/agent-gateway/connect", true},
      {"https://10.1.2.3:80", "wss://10.1.2.3:80/v1/agent-gateway/connect", true},
      {"http://127.0.0.1:80", "ws://127.0.0.1/v1/agent-gateway/connect", true},
      {"HTTP://LOCALHOST:6790", "ws://localhost:6790/v1/agent-gateway/connect", true},
      {"http://[::1]:6790", "ws://[::1]:6790/v1/agent-gateway/connect", true},
      {"http://127.9.8.7", "ws://127.9.8.7/v1/agent-gateway/connect", true},
      {"https://wexo.example.com", "wss://wexo.example.com/v1/agent-gateway/connect", true},
      // Other spellings of loopback hosts read as browsers read them.
      {"http://127.1:6790", "ws://127.0.0.1:6790/v1/agent-gateway/connect", true},
      {"http://2130706433:6790", "ws://127.0.0.1:6790/v1/agent-gateway/connect", true},
      {"http://%6C%4FCALHOST:6790", "ws://localhost:6790/v1/agent-gateway/connect", true},
      {"http://127.0.0.1.example.com", kRemote, false},
      // The cleartext rule for single-label names: loopback addresses only.
      {"http://gateway-box:6790", "ws://gateway-box:6790/v1/agent-gateway/connect", true},
      {"http://dual-box:6790", "ws://dual-box:6790/v1/agent-gateway/connect", true},
      {"http://lan-box:6790", kRemote, false},
      {"http://mixed-box:6790", kRemote, false},
      {"http://empty-box:6790", kRemote, false},
      {"http://unknown-box:6790", kRemote, false},
      {"https://lan-box:6790", "wss://lan-box:6790/v1/agent-gateway/connect", true},
      // Remote plain http.
      {"http://10.1.2.3:6790", kRemote, false},
      {"http://192.168.1.4", kRemote, false},
      {"http://203.0.113.10:6790", kRemote, false},
      {"http://wexo.example.com", kRemote, false},
      {"http://localhost.:6790", kRemote, false},
      {"http://[::ffff:127.0.0.1]:6790", kRemote, false},
      {"http://[::]:6790", kRemote, false},
      // Credentials, query and fragment come before the scheme check.
      {"http://user@127.0.0.1:6790", kCredentials, false},
      {"http://:pw@127.0.0.1:6790", kCredentials, false},
      {"https://h/?", kCredentials, false},
      {"https://h/#", kCredentials, false},
      {"https://h/?a=1", kCredentials, false},
      {"ftp://user@h/", kCredentials, false},
      // Not an http(s) URL.
      {"10.1.2.3:6790", kInvalid, false},
      {"", kInvalid, false},
      {"not a url", kInvalid, false},
      {"localhost:6790", kScheme, false},
      {"ftp://127.0.0.1/", kScheme, false},
      {"wss://127.0.0.1/", kScheme, false},
  };
  for (const Case& c : cases) {
    const auto result = agent_gateway_connect_url(c.address, resolver);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.address << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.address;
    } else {
      ASSERT_FALSE(result.has_value()) << c.address << " gave " << *result;
      EXPECT_EQ(result.error(), c.expected) << c.address;
    }
  }
}

TEST(AgentGatewayConnectUrl, LoopbackAndDottedHostsAreDecidedWithoutLookUp) {
  for (const char* address : {"http://localhost:1", "http://127.0.0.1:1", "http://[::1]:1", "http://box.example:1",
                              "http://10.0.0.5:1", "https://box:1"}) {
    (void)agent_gateway_connect_url(address, kNoLookup);
  }
}

TEST(ParseComponentAddress, Table) {
  const HostResolver resolver = table_resolver({
      {"gateway-box", {"192.0.2.1", "127.0.0.2", "127.0.0.1"}},
      {"far-box", {"203.0.113.7"}},
      {"printer.local", {"127.0.0.3"}},
      {"dual-box", {"::1", "127.0.0.5"}},
  });
  struct Case {
    std::string address;
    std::optional<std::string> local;  // the socket address when Local
    std::string error;                 // when not empty, the expected error
  };
  const std::vector<Case> cases = {
      {"http://localhost:6790", "127.0.0.1:6790", ""},
      {"http://LocalHost:6790/", "127.0.0.1:6790", ""},
      {"https://127.0.0.1", "127.0.0.1:443", ""},
      {"http://127.0.0.1", "127.0.0.1:80", ""},
      {"ws://[::1]:7000", "[::1]:7000", ""},
      {"  http://127.0.0.1:6790  ", "127.0.0.1:6790", ""},
      {"https://203.0.113.10", std::nullopt, ""},
      {"https://wexo.example.com", std::nullopt, ""},  // dotted: no look-up
      {"foo://LocalHost:1/", "127.0.0.1:1", ""},
      {"foo://127.0.0.1:2/", "127.0.0.1:2", ""},
      {"http://2130706433:3", "127.0.0.1:3", ""},
      {"http://gateway-box:6790", "127.0.0.1:6790", ""},  // the first local one in natural order
      {"http://dual-box:6790", "127.0.0.5:6790", ""},     // IPv4 before IPv6, whatever the resolver's order
      {"http://far-box:6790", std::nullopt, ""},
      {"http://printer.local:1", "127.0.0.3:1", ""},
      {"http://unknown-box:1", std::nullopt,
       "local component address unknown-box could not be resolved: failed to lookup address "
       "information: no such host"},
      {"http://user@127.0.0.1:6790", std::nullopt,
       "component address must be an origin without credentials, a path, query, or fragment"},
      {"http://127.0.0.1:6790/api", std::nullopt,
       "component address must be an origin without credentials, a path, query, or fragment"},
      {"http://127.0.0.1:6790/?", std::nullopt,
       "component address must be an origin without credentials, a path, query, or fragment"},
      {"foo://127.0.0.1/", std::nullopt, "component address must include a port for its URL scheme"},
      {"mailto:someone", std::nullopt, "component address must include a host"},
  };
  for (const Case& c : cases) {
    const auto result = parse_component_address(c.address, resolver);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value()) << c.address;
      EXPECT_EQ(result.error(), c.error) << c.address;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.address << ": " << result.error();
    if (c.local) {
      ASSERT_TRUE(std::holds_alternative<SocketAddress>(*result)) << c.address;
      EXPECT_EQ(std::get<SocketAddress>(*result).to_string(), *c.local) << c.address;
    } else {
      EXPECT_TRUE(std::holds_alternative<RemoteAddress>(*result)) << c.address;
    }
  }
  const auto invalid = parse_component_address("10.1.2.3:6790", resolver);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("component address is invalid: ")) << invalid.error();
}

// An IPv4 address of one of this machine's interfaces that is not loopback, if it has one.
std::optional<std::string> lan_address_of_this_machine() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
    const boost::asio::ip::address_v4 address(bytes);
    if (!address.is_loopback()) found = address.to_string();
  }
  ::freeifaddrs(list);
  return found;
}

TEST(ParseComponentAddress, NameListensOnItsFirstLocalAddressInNaturalOrder) {
  const std::optional<std::string> lan = lan_address_of_this_machine();
  if (!lan) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
  const HostResolver resolver = table_resolver({
      {"lan-first", {*lan, "127.0.0.1"}},
      {"far-then-lan", {"203.0.113.7", *lan, "127.0.0.1"}},
      {"loopback-first", {"127.0.0.1", *lan}},
  });
  // Whichever of the two sorts first, in whatever order the resolver gave them.
  const SocketAddress loopback{boost::asio::ip::make_address("127.0.0.1"), 6790};
  const SocketAddress on_lan{boost::asio::ip::make_address(*lan), 6790};
  const std::string expected = std::min(loopback, on_lan).to_string();
  for (const char* address : {"http://lan-first:6790", "http://far-then-lan:6790", "http://loopback-first:6790"}) {
    const auto result = parse_component_address(address, resolver);
    ASSERT_TRUE(result.has_value()) << address << ": " << result.error();
    ASSERT_TRUE(std::holds_alternative<SocketAddress>(*result)) << address;
    EXPECT_EQ(std::get<SocketAddress>(*result).to_string(), expected) << address;
  }
}

}  // namespace server_address_test
}  // namespace wexo::gateway
