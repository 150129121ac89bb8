// The built program under more connections than it has descriptors for: idle and half-sent
// connections are evicted at the connection cap, so `/health` keeps answering. The program runs
// with a soft descriptor limit of 128 and a hard one of 256, which it raises at start.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/program/support/server_program.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace connection_limits_test {

using wexo::testing::RawConnection;

class ConnectionLimits : public wexo::testing::ServerProgramTest {
 protected:
  ConnectionLimits() : ServerProgramTest("connection-limits-admin-key-0123456789", "dep_connection_limits") {}
  std::vector<std::string> program_wrapper() override { return {"/usr/bin/prlimit", "--nofile=128:256", "--"}; }
};

TEST_P(ConnectionLimits, HealthAnswersWhileIdleConnectionsOutnumberTheDescriptors) {
  std::vector<RawConnection> held;
  for (int i = 0; i < 400; ++i) {
    held.push_back(RawConnection::connect(port_));
    // Every other one starts a request head and never ends it.
    if (i % 2 == 1) {
      ASSERT_TRUE(held.back().send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
    EXPECT_EQ(health.status, 200) << health.body;
  }
  // The held connections beyond the cap were closed by the program, not left to exhaust it.
  int closed = 0;
  for (RawConnection& connection : held) {
    if (connection.wait_closed(std::chrono::milliseconds(20))) ++closed;
  }
  EXPECT_GE(closed, 400 - 128);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConnectionLimits, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace connection_limits_test
}  // namespace wexo::cli
