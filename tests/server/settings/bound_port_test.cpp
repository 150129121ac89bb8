// The settings once a listener asked for port 0 is bound: the listen port and the public API
// address that wrote port 0 name the bound port; every other address stays as written.

#include "server/settings/bound_port.hpp"

#include <gtest/gtest.h>

namespace wexo::server {
namespace bound_port_test {

TEST(BoundPort, ReplacesOnlyAWrittenPortZero) {
  const struct {
    const char* address;
    const char* expected;
  } cases[] = {
      {"http://127.0.0.1:0", "http://127.0.0.1:41234"},
      {"http://127.0.0.1:0/", "http://127.0.0.1:41234/"},
      {"https://127.0.0.1:000", "https://127.0.0.1:41234"},
      {"http://[::1]:0", "http://[::1]:41234"},
      {"  http://localhost:0  ", "  http://localhost:41234  "},
      {"http://127.0.0.1:6790", "http://127.0.0.1:6790"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]", "http://[::1]"},
      {"http://0.0.0.0:80", "http://0.0.0.0:80"},
      {"not a url :0", "not a url :0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_with_bound_port(c.address, 41234), c.expected) << c.address;
  }
}

TEST(BoundPort, SettingsNameTheBoundPort) {
  ServerConfig config;
  config.listen_address.port = 0;
  config.server_address = "http://127.0.0.1:0";
  config.dashboard_address = "127.0.0.1:5173";
  const ServerConfig bound = with_bound_port(config, 41234);
  EXPECT_EQ(bound.listen_address.to_string(), "127.0.0.1:41234");
  EXPECT_EQ(bound.server_address, "http://127.0.0.1:41234");
  EXPECT_EQ(bound.dashboard_address, "127.0.0.1:5173");

  config.server_address = "https://wexo.example.com";
  EXPECT_EQ(with_bound_port(config, 41234).server_address, "https://wexo.example.com");
  config.server_address.reset();
  EXPECT_FALSE(with_bound_port(config, 41234).server_address);
}

}  // namespace bound_port_test
}  // namespace wexo::server
