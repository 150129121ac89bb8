// The bridge's event pump against the real engine with a test standing between them: an invocation
// that finishes after the pump drained its events but before it polled still delivers its terminal
// frame in that same drain.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "mobile-ffi/boundary/runtime_bridge.hpp"
#include "tests/mobile-ffi/runtime_host.hpp"

namespace wexo::testing {
namespace runtime_bridge_pump_test {

using mobile_ffi::BridgeEngine;
using mobile_ffi::RuntimeBridge;

// Answers "done" once `release` opens; tells `entered` when the call began.
class GatedProvider final : public runtime::CapabilityProvider {
 public:
  bool supports_capability(std::string_view capability) const override { return capability == "chat"; }
  boost::asio::awaitable<runtime::ProviderOutcome> invoke(runtime::ProviderRequest,
                                                          runtime::InvocationCancellation) override {
    entered.open();
    release.wait();  // holds the worker thread; nothing else runs there in this test
    co_return runtime::ProviderResponse{runtime::InvocationData(runtime::InvocationJson{Json("done")}), Json::object(),
                                        std::nullopt};
  }
  Gate entered;
  Gate release;
};

// After the first drain of a handle, lets the invocation finish and waits for its terminal state,
// so the pump's poll sees an end whose event it did not drain.
class FinishingEngine final : public BridgeEngine {
 public:
  FinishingEngine(runtime::RuntimeApplication runtime, std::shared_ptr<runtime::InvocationWorker> worker,
                  std::shared_ptr<GatedProvider> provider)
      : BridgeEngine(runtime, std::move(worker)), runtime_(std::move(runtime)), provider_(std::move(provider)) {}

  Result<std::vector<runtime::InvocationEvent>, runtime::RuntimeError> drain(std::string_view handle) override {
    auto events = BridgeEngine::drain(handle);
    if (++drains_ == 1) {
      provider_->release.open();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < give_up) {
        auto poll = runtime_.poll_invocation(handle);
        if (poll && runtime::is_terminal(poll->state)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return events;
  }
  int drains() const { return drains_; }

 private:
  runtime::RuntimeApplication runtime_;
  std::shared_ptr<GatedProvider> provider_;
  int drains_ = 0;
};

TEST(MobileRuntimeBridgePump, AnEndBetweenDrainAndPollIsDeliveredInThatDrain) {
  auto runtime = runtime::RuntimeApplication::create("p").value();
  auto provider = std::make_shared<GatedProvider>();
  ASSERT_TRUE(runtime.register_provider("prov", provider).has_value());
  ASSERT_TRUE(runtime.register_agent({"a", "A", "prov", {"chat"}, Json::object()}).has_value());
  ASSERT_TRUE(runtime.register_endpoint({"e", "a", "chat", 30000}).has_value());
  auto engine = std::make_shared<FinishingEngine>(runtime, runtime::InvocationWorker::create(), provider);
  RuntimeBridge bridge(engine);

  auto response = bridge.handle_frame(R"({"type":"req","id":"1","method":"runtime.invoke","params":{"endpoint":"e"}})");
  ASSERT_TRUE(response.has_value()) << response.error().text;
  ASSERT_EQ(response->size(), 1u);
  EXPECT_EQ(response->at(0), R"({"type":"res","id":"1","ok":true,"payload":{"handle":"invocation-1"}})");
  ASSERT_TRUE(provider->entered.wait());

  auto frames = bridge.drain_frames();
  ASSERT_TRUE(frames.has_value()) << frames.error().text;
  EXPECT_EQ(engine->drains(), 2);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ(
      frames->at(0),
      R"({"type":"event","event":"runtime.invocation.started","payload":{"event":{"kind":"started","sequence":1},"handle":"invocation-1"}})");
  EXPECT_EQ(
      frames->at(1).rfind(
          R"({"type":"event","event":"runtime.invocation.completed","payload":{"event":{"data":{"format":"json","value":"done"},"kind":"completed","sequence":2},"handle":"invocation-1","output":{"agent":"a",)",
          0),
      0u)
      << frames->at(1);
  // Taken and released: the engine no longer holds it and the next drain is empty.
  EXPECT_FALSE(runtime.poll_invocation("invocation-1").has_value());
  auto next = bridge.drain_frames();
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->empty());
}

}  // namespace runtime_bridge_pump_test
}  // namespace wexo::testing
