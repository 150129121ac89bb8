// The relay surviving a killed gateway and a restarted Server: `wexo --server-only` with an Agent
// Gateway bootstrap token and the gateway_driver program (the reconnect loop serving one
// OpenAI-compatible entry on the mock, its session kept in $HOME/.wexo/runtime.sqlite), on SQLite
// and on PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "tests/program/support/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace gateway_driver_end_to_end_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;

constexpr std::string_view kBootstrapToken = "gateway-driver-bootstrap-token-0123456789";

using wexo::testing::eventually;

class GatewayDriverEndToEnd : public wexo::testing::LocalAppGatewayTest {
 protected:
  GatewayDriverEndToEnd()
      : LocalAppGatewayTest("gateway-driver-admin-key-0123456789", "dep_gateway_driver", std::string(kBootstrapToken)) {
  }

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
  // Starts the Server again on the port the driver connects to.
  void start_server() {
    keep_the_port();
    ASSERT_TRUE(start_program({WEXO_BINARY_PATH, "--server-only"}));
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

  // Starts the driver, waits for its gateway and imports its agent: the gateway id and the profile.
  void start_driver_with_profile(std::optional<std::string>& gateway_id, std::string& profile) {
    start_driver();
    gateway_id = connected_gateway();
    ASSERT_TRUE(gateway_id) << driver_->out() << driver_->err();
    profile = import_agent(*gateway_id);
    ASSERT_FALSE(HasFailure());
  }

  wexo::testing::MockOpenAiServer mock_{io_.executor()};
  std::optional<wexo::testing::RunningProcess> driver_;
};

TEST_P(GatewayDriverEndToEnd, AKilledGatewayFailsItsCallAtOnceAndComesBackWithItsIdentity) {
  std::optional<std::string> gateway_id;
  std::string profile;
  ASSERT_NO_FATAL_FAILURE(start_driver_with_profile(gateway_id, profile));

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
  std::optional<std::string> gateway_id;
  std::string profile;
  ASSERT_NO_FATAL_FAILURE(start_driver_with_profile(gateway_id, profile));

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

// `calls` chat completions one after the other on one connection of its own; how many answered 200.
asio::awaitable<int> chat_in_turn(std::string url, std::string body, std::string authorization, int calls) {
  net::HttpClient client(co_await asio::this_coro::executor);
  int answered = 0;
  for (int i = 0; i < calls; ++i) {
    auto request = net::HttpClientRequest::json("POST", url, body);
    request.headers.add("Authorization", authorization);
    auto sending = client.send(std::move(request));
    auto response = co_await std::move(sending);
    if (response && response->status == 200) ++answered;
  }
  co_return answered;
}

// Calls come faster than one upload at a time per permit can store their observations: the
// invocations wait for room in the upload queue instead of its oldest records being evicted, so
// every call leaves its delivery observation on the Server.
TEST_P(GatewayDriverEndToEnd, EveryCallOfALoadLeavesItsTraceObservationsStored) {
  std::optional<std::string> gateway_id;
  std::string profile;
  ASSERT_NO_FATAL_FAILURE(start_driver_with_profile(gateway_id, profile));
  static constexpr sql::Statement kDeliveries =
      sql::Statement::both("SELECT COUNT(*) FROM trace_spans WHERE kind = 'delivery'");
  const auto stored = [&] { return io_.run(db_->pool().fetch_one<std::int64_t>(kDeliveries)).value(); };
  const std::int64_t before = stored();

  constexpr int kCallers = 32;
  constexpr int kCallsEach = 100;
  const std::string body = R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hello"}]})";
  std::vector<std::future<int>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(io_.spawn(chat_in_turn(origin() + "/local-app/v1/chat/completions", body, app_key_, kCallsEach)));
  }
  int answered = 0;
  for (auto& caller : callers) answered += caller.get();
  ASSERT_EQ(answered, kCallers * kCallsEach);
  EXPECT_TRUE(eventually([&] { return stored() - before >= answered; }, 60s)) << stored() - before;
  EXPECT_EQ(stored() - before, answered);
  EXPECT_EQ(driver_->err().find("Trace uploads are failing"), std::string::npos) << driver_->err();
}

INSTANTIATE_TEST_SUITE_P(Dialects, GatewayDriverEndToEnd,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace gateway_driver_end_to_end_test
}  // namespace wexo::cli
