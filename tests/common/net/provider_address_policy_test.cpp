// Which addresses a provider connection may reach, by deployment mode and setting.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/net/provider_address_policy.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::net {
namespace provider_address_policy_test {

// Checks which addresses a provider connection may use, first for address literals and then for
// names that must be resolved. Each row of the table gives the verdict in self-hosted mode without
// and with the setting, and the loop adds the other mode, which admits the whole table. A check
// yields either success or a text naming the refused address.
struct AddressCase {
  const char* address;
  bool strict;        // allowed in self-hosted mode without the setting
  bool with_setting;  // allowed in self-hosted mode with WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES
};

TEST(ProviderAddressPolicy, AddressesByModeAndSetting) {
  const AddressCase cases[] = {
      {"93.184.216.34", true, true},
      {"2606:4700::1111", true, true},
      {"127.0.0.1", false, true},
      {"127.9.9.9", false, true},
      {"::1", false, true},
      {"0.0.0.0", false, true},
      {"::", false, true},
      {"10.1.2.3", false, true},
      {"172.16.0.1", false, true},
      {"172.31.255.255", false, true},
      {"172.32.0.1", true, true},
      {"192.168.1.1", false, true},
      {"fc00::1", false, true},
      {"fdff::1", false, true},
      {"169.254.1.1", false, false},
      {"169.254.169.254", false, false},
      {"fe80::1", false, false},
      {"febf::1", false, false},
      {"fd00:ec2::254", false, false},
      {"100.100.100.200", false, false},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:169.254.169.254", false, false},
      {"::ffff:8.8.8.8", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto address = boost::asio::ip::make_address(c.address);
    EXPECT_TRUE(check_provider_address(address, {.self_hosted = false, .allow_private = false}).has_value());
    EXPECT_EQ(check_provider_address(address, {.self_hosted = true, .allow_private = false}).has_value(), c.strict);
    EXPECT_EQ(check_provider_address(address, {.self_hosted = true, .allow_private = true}).has_value(),
              c.with_setting);
  }
  // Default options refuse a private address, so they act like strict self-hosted mode.
  EXPECT_EQ(check_provider_address(boost::asio::ip::make_address("10.0.0.1"), {}).error(),
            "provider address 10.0.0.1 is not allowed");
}

TEST(ProviderAddressPolicy, ANameIsJudgedByWhereItResolves) {
  boost::asio::io_context io;
  // "localhost" resolves to loopback: refused before any connection is made.
  auto refused = wexo::testing::run_on(io, resolve_provider_address("localhost", 9, {.self_hosted = true}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("is not allowed"), std::string::npos) << refused.error();

  auto allowed =
      wexo::testing::run_on(io, resolve_provider_address("127.0.0.1", 9, {.self_hosted = true, .allow_private = true}));
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  // A literal takes the same path as a name and gives one endpoint, carrying the port passed in.
  ASSERT_EQ(allowed->size(), 1u);
  EXPECT_EQ(allowed->front().address().to_string(), "127.0.0.1");
  EXPECT_EQ(allowed->front().port(), 9);

  auto local = wexo::testing::run_on(io, resolve_provider_address("localhost", 9, {.self_hosted = false}));
  ASSERT_TRUE(local.has_value()) << local.error();
  // The number of loopback addresses depends on the machine, so the test asks for at least one.
  EXPECT_FALSE(local->empty());
}

}  // namespace provider_address_policy_test
}  // namespace wexo::net
