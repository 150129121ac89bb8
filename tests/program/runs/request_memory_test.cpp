// The built program's memory under request bodies it should not hold: the bodies being read at once
// share one budget (here 32 MiB), and nothing is reserved from a declared length. The peak resident
// memory of the program is read from /proc.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/program/support/server_program.hpp"
#include "tests/support/process_memory.hpp"
#include "tests/support/raw_socket.hpp"

namespace wexo::cli {
namespace request_memory_test {

using wexo::testing::RawConnection;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kConnections = 40;
constexpr std::size_t kSentPerConnection = 6 * kMiB;  // of a declared 32 MiB

class RequestMemory : public wexo::testing::ServerProgramTest {
 protected:
  RequestMemory() : ServerProgramTest("request-memory-admin-key-0123456789", "dep_request_memory") {}
  void prepare_home() override { home_.env().set("WEXO_REQUEST_BODY_BUDGET_MB", "32"); }

  // The growth of the program's peak memory while kConnections callers each send part of a large
  // body with `authorization` (none: no header), all held open at once.
  std::size_t peak_growth(const std::optional<std::string>& authorization) {
    const std::size_t before = wexo::testing::process_memory_bytes(wexo_->pid(), "VmHWM");
    std::string head = "POST /v1/apps HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(32 * kMiB) + "\r\n";
    if (authorization) head += "Authorization: " + *authorization + "\r\n";
    head += "\r\n";
    const std::string part(kSentPerConnection, ' ');
    std::vector<RawConnection> callers;
    for (int i = 0; i < kConnections; ++i) {
      callers.push_back(RawConnection::connect(port_));
      // A refused caller's connection may close before all of it is sent.
      if (callers.back().send_all(head)) callers.back().send_all(part);
    }
    const std::size_t after = wexo::testing::process_memory_bytes(wexo_->pid(), "VmHWM");
    return after - std::min(after, before);
  }
};

TEST_P(RequestMemory, BodiesBeingReadShareOneBudget) {
  const std::size_t growth = peak_growth(std::string("Bearer not-a-key"));
  RecordProperty("peak_growth_mib", std::to_string(growth / kMiB));
  EXPECT_LT(growth, 96 * kMiB) << growth / kMiB << " MiB";
  // Once the callers are gone the budget is whole again.
  const Answer health = call("GET", "/health", std::nullopt, std::nullopt);
  EXPECT_EQ(health.status, 200);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RequestMemory, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace request_memory_test
}  // namespace wexo::cli
