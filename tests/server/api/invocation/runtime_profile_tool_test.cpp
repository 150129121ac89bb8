// The tool road of invoke_runtime_profile_capability in process, against the scripted OpenClaw
// stand-in, where its clock and its connection can be held: the 10-second limit of "tools.invoke"
// and a close that fails after the tool ran; both dialects. The route's checks and answers are
// tested through the program (tests/program/routes/extension_invoke_route_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/async/clock.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/invocation/runtime_profile_capability.hpp"
#include "server/api/providers/openclaw_gateway.hpp"
#include "server/api/providers/openclaw_tool.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/server/api/providers/openclaw_connection_fixture.hpp"

namespace wexo::server::api {
namespace runtime_profile_tool_test {

using namespace std::chrono_literals;
using wexo::testing::OpenClawRpcSend;

class RuntimeProfileTool : public wexo::testing::OpenClawConnectionFixture {
 protected:
  void SetUp() override {
    OpenClawConnectionFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add_connection("claw", "openclaw", gateway_.url());
    auto methods = wexo::testing::ScriptedOpenClawRpc::all_methods();
    methods.push_back("tools.invoke");
    gateway_.rpc().set_methods(methods);
    const Uuid profile = add_profile(app_, "tools");
    db::NewProfileVersion version;
    version.capabilities.push_back(
        db::ProfileCapabilityDraft{.kind = "tool",
                                   .provider_type = "openclaw",
                                   .provider_key = "claw",
                                   .resource_id = std::string("main"),
                                   .config = json::read_json(R"({"tools":["search"]})").value()});
    auto stored = run(db().create_profile_version(profile, version));
    ASSERT_TRUE(stored) << stored.error().debug();
    invocation_ = RuntimeProfileInvocation{.profileId = profile,
                                           .profileVersionId = stored->id,
                                           .capability = "tool",
                                           .operationId = "op-1",
                                           .input = json::read_json(R"({"q":"x"})").value(),
                                           .tool = std::string("search")};
  }

  // Runs the io until the condition holds (the fixture's io turns only inside run()).
  bool run_until(const std::function<bool()>& done) {
    return run([&done]() -> asio::awaitable<bool> {
      for (int i = 0; i < 1000; ++i) {
        if (done()) co_return true;
        co_await async::SystemClock::instance().sleep_for(10ms);
      }
      co_return false;
    }());
  }

  RuntimeProfileInvocation invocation_;
};

TEST_P(RuntimeProfileTool, AToolThatDoesNotAnswerWithinTenSecondsTimesOutAndIsClosed) {
  auto& rpc = gateway_.rpc();
  rpc.script("tools.invoke", {});  // never answered
  async::ManualClock clock;
  std::atomic<bool> finished = false;
  std::thread mover([&] {
    // Once the request is out (the handshake is over by then), time runs on until the call ends.
    const bool asked = rpc.wait_until([](const auto& r) {
      const auto methods = r.methods_called();
      return !methods.empty() && methods.back() == "tools.invoke";
    });
    while (asked && !finished) {
      if (clock.wait_for_sleepers(1, 50ms)) clock.advance(10s);
    }
  });
  const db::ProjectRecord app = project(app_);
  const Uuid effect = Uuid::new_v4();
  auto outcome = run(invoke_runtime_profile_capability(*state_, app, invocation_, effect, clock));
  finished = true;
  mover.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().status(), 502u);
  EXPECT_EQ(outcome.error().code(), "PROVIDER_ERROR");
  EXPECT_EQ(outcome.error().display(), "OpenClaw tools.invoke timed out");
  const Json sent = rpc.requests().back();
  EXPECT_EQ(json::write_json(sent["params"]),
            R"({"agentId":"main","args":{"q":"x"},"idempotencyKey":")" + effect.to_string() + R"(","name":"search"})");
  EXPECT_TRUE(run_until([&rpc] { return rpc.closes_received() == 1; }));
}

TEST_P(RuntimeProfileTool, AFailedCloseOutweighsTheToolsOutputButNotItsError) {
  auto& rpc = gateway_.rpc();
  // The gateway answers, then closes the connection itself: the client's own close then fails.
  rpc.script("tools.invoke",
             {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"ok":true,"output":7})")), OpenClawRpcSend::close()});
  auto client = run(connect_openclaw_gateway(*state_, "app", "claw"));
  ASSERT_TRUE(client) << client.error().debug();
  auto invoked = run(client->invoke_tool("main", "search", Json(), "key-1"));
  ASSERT_TRUE(invoked) << invoked.error();
  EXPECT_EQ(json::write_json(*invoked), "7");
  ASSERT_TRUE(run_until([&client] { return !client->is_open(); }));
  auto closed_late = run(finish_openclaw_tool(*client, std::move(invoked)));
  ASSERT_FALSE(closed_late);
  EXPECT_EQ(closed_late.error().status(), 502u);
  EXPECT_TRUE(closed_late.error().display().starts_with("OpenClaw Gateway close failed: "))
      << closed_late.error().display();

  // When the call failed too, its own error is the one reported.
  rpc.script("tools.invoke",
             {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"ok":false})")), OpenClawRpcSend::close()});
  auto second = run(connect_openclaw_gateway(*state_, "app", "claw"));
  ASSERT_TRUE(second) << second.error().debug();
  auto refused = run(second->invoke_tool("main", "search", Json(), "key-2"));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(run_until([&second] { return !second->is_open(); }));
  auto both = run(finish_openclaw_tool(*second, std::move(refused)));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().display(), "OpenClaw tools.invoke failed: tool invocation was rejected");

  // An open connection closes cleanly and the output is handed on.
  rpc.script("tools.invoke", {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"ok":true,"output":{"a":1}})"))});
  auto third = run(connect_openclaw_gateway(*state_, "app", "claw"));
  ASSERT_TRUE(third) << third.error().debug();
  auto fine = run(finish_openclaw_tool(*third, run(third->invoke_tool("main", "search", Json(), "key-3"))));
  ASSERT_TRUE(fine) << fine.error().debug();
  EXPECT_EQ(json::write_json(*fine), R"({"a":1})");
  EXPECT_TRUE(run_until([&rpc] { return rpc.closes_received() == 3; })) << rpc.closes_received();
}

WEXO_INSTANTIATE_DIALECTS(RuntimeProfileTool);

}  // namespace runtime_profile_tool_test
}  // namespace wexo::server::api
