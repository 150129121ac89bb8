// The Server state: queue capacities, the provisional TLS identity, one relay registry shared by copies.
#include "server/state/app_state.hpp"

#include <gtest/gtest.h>

#include "tests/server/router/test_state.hpp"

namespace wexo::server {
namespace app_state_test {

// The event count is the requested capacity rounded up to a power of two, with 64 as the floor: 8
// gives 64 and 65 gives 128, while 64 and 256, already powers of two, stay as they are.
TEST(MonitorHub, HoldsTheNextPowerOfTwoAndAtLeastSixtyFour) {
  struct Case {
    std::size_t capacity, events;
  };
  for (const Case c : {Case{8, 64}, Case{64, 64}, Case{65, 128}, Case{100, 128}, Case{256, 256}, Case{4096, 4096}}) {
    EXPECT_EQ(MonitorHub::monitor_event_capacity(c.capacity), c.events) << c.capacity;
  }
}

TEST(AppState, CapacityAndIdentityComeFromTheSettings) {
  wexo::testing::TestIo io;
  wexo::testing::TempDir dir;
  ServerConfig config;
  config.agent_gateway_queue_capacity = 100;
  AppState plain = wexo::testing::open_test_state(io, dir, config);
  EXPECT_EQ(plain.relay.outbound_capacity(), 100u);
  // The relay keeps the configured 100 exactly, while the monitor rounds the same setting up to
  // 128.
  EXPECT_EQ(plain.monitor.event_capacity(), 128u);
  EXPECT_EQ(plain.tls_identity, nullptr) << "no server_address, no identity";
  EXPECT_EQ(plain.config->agent_gateway_queue_capacity, 100u);

  ServerConfig addressed;
  addressed.server_address = "https://127.0.0.1:6790";
  // This second state is built over the database of the first, so the one close at the end serves
  // both.
  AppState with_address = AppState::from_parts(addressed, plain.database, plain.deployment_authority);
  ASSERT_NE(with_address.tls_identity, nullptr);
  EXPECT_EQ(*with_address.tls_identity, (ServerTlsIdentity{"https://127.0.0.1:6790", std::nullopt, std::nullopt}));
  EXPECT_EQ(with_address.monitor.event_capacity(), 256u);

  // Copies share the registry.
  AppState copy = plain;
  auto [outbound, queue] = make_gateway_outbound(8);
  // Registered through the copy and counted through the original: a copy with a registry of its
  // own would leave the count at 0.
  io.run(copy.relay.register_session("gw-1", RelaySession{Uuid::new_v4(), Uuid::new_v4(), outbound}));
  EXPECT_EQ(io.run(plain.relay.connected_count()), 1u);
  plain.database.close();
}

}  // namespace app_state_test
}  // namespace wexo::server
