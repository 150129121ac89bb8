// The relay surviving a killed gateway and a restarted Server: `wexo --server-only` with an Agent
// Gateway bootstrap token and the gateway_driver program (the reconnect loop serving one
// OpenAI-compatible entry on the mock, its session kept in $HOME/.wexo/runtime.sqlite), on SQLite
// and on PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "tests/program/support/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace gateway_driver_end_to_end_test {

using namespace std::chrono_literals;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;

constexpr std::string_view kBootstrapToken = "gateway-driver-bootstrap-token-0123456789";

using wexo::testing::eventually;

class GatewayDriverEndToEnd : public wexo::testing::LocalAppGatewayTest {
 protected:
  GatewayDriverEndToEnd()
      : LocalAppGatewayTest("gateway-driver-admin-key-0123456789", "dep_gateway_driver", std::string(kBootstrapToken)) {}

  void TearDown() override {
    if (driver_) {
      driver_->signal(SIGTERM);
      driver_->wait(30s);
    }
    ServerProgramTest::TearDown();
  }

  void start_driver() {
    driver_.emplace(GATEWAY_DRIVER_PATH,
                    std::vector<std::string>{origin(), mock_.base_url() + "/v1", std::string(kBootstrapToken)});
    ASSERT_TRUE(driver_->wait_for_out("gateway driver ready")) << driver_->err();
  }
  void start_server() {
    wexo_.emplace(WEXO_BINARY_PATH, std::vector<std::string>{"--server-only"});
    ASSERT_TRUE(wexo_->wait_for_out("wexo server listening addr=")) << wexo_->out() << wexo_->err();
  }

  // How many sessions the driver has had accepted.
  std::size_t driver_sessions() const {
    const std::string out = driver_->out();
    std::size_t count = 0;
    for (auto at = out.find("Status: connected"); at != std::string::npos; at = out.find("Status: connected", at + 1)) {
      ++count;
    }
    return count;
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  std::optional<wexo::testing::RunningProcess> driver_;
};

TEST_P(GatewayDriverEndToEnd, AKilledGatewayFailsItsCallAtOnceAndComesBackWithItsIdentity) {
  start_driver();
  const auto gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id) << driver_->out() << driver_->err();
  const std::string profile = import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());

  // The call waits on the mock while the gateway is killed.
  mock_.script(MockRoute::chat_completions, MockReply{.status = 200, .body = "", .delay = 5s});
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return chat(profile); });
  ASSERT_TRUE(eventually([&] { return !mock_.requests_to(MockRoute::chat_completions).empty(); }));
  driver_->signal(SIGKILL);
  driver_->wait(10s);
  const Answer failed = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(failed.status, 503) << failed.body;
  EXPECT_EQ(failed.message(), "agent gateway is not available") << failed.body;
  ASSERT_TRUE(eventually([&] {
    auto rows = traces();
    return !rows.empty() && rows[0].status != "pending";
  }));
  auto rows = traces();
  EXPECT_EQ(rows[0].status, "unavailable");
  EXPECT_EQ(rows[0].error, "agent gateway is not available");

  // Started again on the same home: the same gateway, no pairing, and calls go through.
  start_driver();
  ASSERT_TRUE(eventually([&] { return driver_sessions() == 1; })) << driver_->out() << driver_->err();
  EXPECT_EQ(connected_gateway(), gateway_id);
  const Answer answered = chat(profile);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json["choices"][0]["message"]["content"], "Hello from the mock.");
  EXPECT_EQ(driver_->out().find("Authorization required"), std::string::npos) << driver_->out();
  EXPECT_EQ(traces().size(), 2u);
}

TEST_P(GatewayDriverEndToEnd, AfterTheServerIsKilledAndStartedAgainTheGatewayReconnectsWithItsToken) {
  start_driver();
  const auto gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id) << driver_->out() << driver_->err();
  const std::string profile = import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());

  wexo_->signal(SIGKILL);
  wexo_->wait(10s);
  // The session ends with the connection; the failures that follow are capped at 3 s.
  for (const char* line : {"Agent Gateway disconnected; reconnecting in 1s.", "Retrying in 2s.", "Retrying in 3s."}) {
    EXPECT_TRUE(driver_->wait_for_err(line, 30s)) << line << "\n" << driver_->err();
  }
  ASSERT_TRUE(driver_->wait_for_err("Agent Gateway connection failed: ", 30s)) << driver_->err();
  EXPECT_EQ(driver_->err().find("Retrying in 4s."), std::string::npos) << driver_->err();

  // Only the bootstrap token's first use made a gateway: the stored Device Token brings it back.
  wexo_.reset();
  start_server();
  ASSERT_TRUE(eventually([&] { return driver_sessions() == 2; })) << driver_->out() << driver_->err();
  EXPECT_EQ(connected_gateway(), gateway_id);
  const Answer answered = chat(profile);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json["choices"][0]["message"]["content"], "Hello from the mock.");
}

INSTANTIATE_TEST_SUITE_P(Dialects, GatewayDriverEndToEnd, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace gateway_driver_end_to_end_test
}  // namespace wexo::cli
