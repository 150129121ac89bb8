// The provider interface's default operations and the in-process capability check.

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/channel.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::gateway {
namespace agent_gateway_provider_test {

// invoke answers from a channel the test fills (or never does); counts the calls that started.
class ScriptedProvider final : public AgentGatewayProvider {
 public:
  std::string provider_key() const override { return "scripted"; }
  std::string provider_type() const override { return "openclaw"; }
  // The body is a coroutine, so the count and the agent id change only when the call is first
  // resumed, not when invoke returns. It then waits in receive() until the test sends an answer.
  // An empty result from the channel is reported as the error "closed".
  ProviderCall invoke(std::string agent_id, SharedJson, SharedJson input, std::chrono::milliseconds) override {
    ++started;
    last_agent = agent_id;
    auto answer = co_await answers.receive();
    if (!answer) co_return unexpected(ProviderCallError{"closed", PROVIDER_CALL_FAILED});
    co_return Json::object({{"echo", *input}, {"answer", *answer}});
  }

  std::atomic<int> started{0};
  std::string last_agent;
  async::Channel<std::string> answers{4};
};

struct ProviderInterface : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  SharedJson input = std::make_shared<const Json>("hi");

  // The binding is null and the time limit is 5 ms. ScriptedProvider ignores both, so a call made
  // here may stay pending for longer than that limit.
  ProviderCall call(runtime::InvocationCancellation cancellation) {
    return provider->invoke_cancellable("agent-1", nullptr, input, std::chrono::milliseconds(5),
                                        runtime::noop_invocation_observer(), std::move(cancellation));
  }
};

TEST_F(ProviderInterface, AnUnpolledCallRunsNothing) {
  { auto unused = call(runtime::InvocationCancellation()); }
  {
    auto unused = provider->invoke_with_activity("a", nullptr, input, std::chrono::milliseconds(1),
                                                 runtime::noop_invocation_observer());
  }
  io.run();
  EXPECT_EQ(provider->started, 0);
}

TEST_F(ProviderInterface, TheDefaultCancellableCallPassesTheResultOn) {
  // The answer is queued before the call runs, so receive() finds it at once and the run does not
  // hang.
  provider->answers.try_send("done");
  auto result = testing::run_on(io, call(runtime::InvocationCancellation()));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["answer"], "done");
  EXPECT_EQ((*result)["echo"], "hi");
  EXPECT_EQ(provider->last_agent, "agent-1");
}

TEST_F(ProviderInterface, CancellationEndsTheDefaultCallAndDropsIt) {
  runtime::InvocationCancellation cancellation;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a named
  // variable that outlives the run. A temporary lambda would leave the references dangling at the
  // first suspension.
  auto work = [&]() -> asio::awaitable<ProviderCallResult> {
    auto pending = call(cancellation);
    co_return co_await std::move(pending);
  };
  bool done = false;
  // Starts out as an error because the completion handler fills it in later; done tells whether
  // that has happened.
  ProviderCallResult result = unexpected(ProviderCallError{});
  boost::asio::co_spawn(io, work(), [&](std::exception_ptr, ProviderCallResult r) {
    result = std::move(r);
    done = true;
  });
  // After 20 ms the call has started and its 5 ms limit has passed, yet it is still waiting, so
  // what ends it below is the cancellation.
  io.run_for(std::chrono::milliseconds(20));
  ASSERT_EQ(provider->started, 1);
  EXPECT_FALSE(done);
  cancellation.cancel();
  io.run_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(done);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ProviderCallError{"provider invocation cancelled", PROVIDER_CALL_FAILED}));
  // The dropped call never takes another answer.
  provider->answers.try_send("late");
  // An io_context that has run out of work stays stopped, and run_for would return at once without
  // this restart.
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  // The answer is still in the queue, which shows that no receive() was left waiting to take it.
  EXPECT_EQ(provider->answers.size(), 1u);
}

class CapabilitySet final : public runtime::CapabilityProvider {
 public:
  explicit CapabilitySet(std::vector<std::string> names) : names_(std::move(names)) {}
  bool supports_capability(std::string_view capability) const override {
    // Keeps each question in order, so a test can see what was asked and where the asking stopped.
    // The list is mutable because this method is const.
    asked.emplace_back(capability);
    return std::find(names_.begin(), names_.end(), capability) != names_.end();
  }
  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> names_;
};

TEST(InProcessCapabilities, AtLeastOneGatewayCapability) {
  auto realtime = std::make_shared<CapabilitySet>(std::vector<std::string>{"realtime"});
  auto accepted = ensure_in_process_capabilities("local", realtime);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->name, "local");
  // Capabilities are tried in this fixed order until one is supported. Realtime comes last, so all
  // five are asked; the set with chat is accepted after a single question.
  EXPECT_EQ(realtime->asked, (std::vector<std::string>{"chat", "embedding", "transcription", "tool", "realtime"}));
  auto chat = std::make_shared<CapabilitySet>(std::vector<std::string>{"chat", "tool"});
  ASSERT_TRUE(ensure_in_process_capabilities("c", chat));
  EXPECT_EQ(chat->asked.size(), 1u);
  auto none =
      ensure_in_process_capabilities("none", std::make_shared<CapabilitySet>(std::vector<std::string>{"speech"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "in-process provider must support at least one gateway capability");
}

}  // namespace agent_gateway_provider_test
}  // namespace wexo::gateway
