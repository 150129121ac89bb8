// The built program hosting both roles, headless: its Agent Gateway joins the local App by itself
// and serves chat through the mock model server; killed while a call waits on the mock, the caller
// learns at once, and started again on the same home the gateway comes back under its gateway id
// and the cut call's trace is failed; on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "server/db/trace_rows.hpp"
#include "tests/cli/local_app_gateway.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::cli {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::MockReply;
using testing::MockRoute;

class LauncherEndToEnd : public testing::LocalAppGatewayTest {
 protected:
  LauncherEndToEnd() : LocalAppGatewayTest("launcher-e2e-admin-key-0123456789", "dep_launcher_e2e", "") {}

  std::vector<std::string> program_args() override { return {}; }
  std::string extra_config() override { return "\n[gateway]\naddress = \"" + origin() + "\"\n"; }
  void prepare_home() override {
    LocalAppGatewayTest::prepare_home();
    home_.env().set("CI", "true");
    home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", std::nullopt);
    testing::write_text_file(home_.wexo() / "providers.json",
                             R"({"providers":[{"key":"mock","type":"openai-compatible","url":")" + mock_.base_url() +
                                 R"(/v1","config":{"chatModel":"gpt-test"}}]})");
  }

  testing::MockOpenAiServer mock_{io_.executor()};
};

TEST_P(LauncherEndToEnd, TheLocalGatewayServesChatAndSurvivesAKilledProgram) {
  ASSERT_TRUE(wexo_->wait_for_out("Wexo Console: " + origin() + "\n")) << wexo_->out() << wexo_->err();
  const auto gateway_id = connected_gateway();
  ASSERT_TRUE(gateway_id) << wexo_->out() << wexo_->err();
  const std::string profile = import_agent(*gateway_id);
  ASSERT_FALSE(HasFailure());
  const Answer answered = chat(profile);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json["choices"][0]["message"]["content"], "Hello from the mock.");

  // Killed while a call waits on the mock: the caller's connection ends instead of waiting.
  mock_.script(MockRoute::chat_completions, MockReply{.status = 200, .body = "", .delay = 5s});
  auto waiting = std::async(std::launch::async, [&] { return chat(profile); });
  ASSERT_TRUE(eventually([&] { return mock_.requests_to(MockRoute::chat_completions).size() == 2; }));
  wexo_->signal(SIGKILL);
  wexo_->wait(10s);
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_THROW(waiting.get(), std::runtime_error);

  // Started again: the same gateway without pairing, and calls go through.
  restart_program();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(eventually([&] {
    const auto gateways = local_app_gateways();
    return gateways.size() == 1 && gateways[0].first == *gateway_id && gateways[0].second == "connected";
  })) << wexo_->out() << wexo_->err();
  const Answer again = chat(profile);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["choices"][0]["message"]["content"], "Hello from the mock.");
  EXPECT_EQ(wexo_->out().find("Authorization required"), std::string::npos) << wexo_->out();

  // Every trace written before the kill is kept; the cut call's is failed.
  std::size_t completed = 0;
  std::vector<server::db::EndpointTraceListRow> failed;
  for (const auto& row : traces()) {
    if (row.status == "completed") ++completed;
    if (row.status == "failed") failed.push_back(row);
  }
  EXPECT_EQ(completed, 2u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, server::db::kServerStoppedTraceError);
}

INSTANTIATE_TEST_SUITE_P(Dialects, LauncherEndToEnd, ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         testing::program_dialect_name);

}  // namespace
}  // namespace wexo::cli
