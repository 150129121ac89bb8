// The Agent Gateway's runtime sync (the App the Server assigns, every 5 s) and its capture worker.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/agent_gateway/capture_worker.hpp"
#include "cli/agent_gateway/runtime_sync.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace runtime_sync_test {

using namespace std::chrono_literals;

const Uuid kDeployment = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
const Uuid kProject = Uuid::parse("11111111-2222-4333-8444-555555555555").value();

control::RuntimeDeploymentConfiguration deployment(Uuid id, bool primary) {
  control::RuntimeDeploymentConfiguration entry;
  entry.deployment_id = id;
  entry.deployment = "production";
  entry.project_id = kProject;
  entry.project_slug = "shop";
  entry.project_claimed = true;
  entry.is_primary = primary;
  return entry;
}

// A Server whose answers the test sets, counting the requests.
struct FakeControl {
  std::mutex mutex;
  control::GatewayRuntimeConfiguration configuration{"gw-1", {deployment(kDeployment, true)}};
  control::GatewayRuntimeAgents agents{"gw-1", {}};
  std::atomic<int> configuration_requests{0};
  std::atomic<int> agent_requests{0};

  RuntimeSyncSource source() {
    return RuntimeSyncSource{[this]() -> asio::awaitable<Result<control::GatewayRuntimeConfiguration, std::string>> {
                               ++configuration_requests;
                               std::lock_guard lock(mutex);
                               co_return configuration;
                             },
                             [this]() -> asio::awaitable<Result<control::GatewayRuntimeAgents, std::string>> {
                               ++agent_requests;
                               std::lock_guard lock(mutex);
                               co_return agents;
                             }};
  }
};

std::vector<MonitorEvent> drain(MonitorEventQueue::Receiver& receiver) {
  std::vector<MonitorEvent> out;
  while (auto next = receiver.try_recv().event) out.push_back(std::move(*next));
  return out;
}

bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RuntimeSync : public ::testing::Test {
 protected:
  RuntimeSync() {
    show_pending_pairing(*view, "http://127.0.0.1:9", std::nullopt, kProject, kDeployment);
    (void)view->write([](std::optional<GatewaySessionView>& value) { value->claimed = false; });
  }
  RuntimeSyncStep step() {
    std::optional<MonitorEventQueue::Sender> events = sender;
    return io.run(sync_app_runtime(control.source(), "gw-1", events, *view, clock));
  }
  bool claimed() {
    return view->read([](const std::optional<GatewaySessionView>& value) { return value->claimed; }).value();
  }

  wexo::testing::TestIo io;
  async::ManualClock clock;
  FakeControl control;
  std::shared_ptr<SessionViewSlot> view = std::make_shared<SessionViewSlot>();
  std::pair<MonitorEventQueue::Sender, MonitorEventQueue::Receiver> queue = MonitorEventQueue::create();
  MonitorEventQueue::Sender& sender = queue.first;
  MonitorEventQueue::Receiver& receiver = queue.second;
};

TEST_F(RuntimeSync, ThePrimaryDeploymentIsShownWithItsAgents) {
  control::RuntimeDeploymentAgents other;
  other.deployment_id = Uuid::new_v4();
  other.agents = {control::RuntimeProjectAgent{Uuid::new_v4(), "wrong", "Wrong", {"chat"}}};
  control::RuntimeDeploymentAgents primary;
  primary.deployment_id = kDeployment;
  primary.deployment = "production";
  primary.project_slug = "shop";
  primary.agents = {control::RuntimeProjectAgent{Uuid::new_v4(), "helper", "Helper", {"chat"}}};
  control.agents.deployments = {other, primary};
  EXPECT_EQ(step(), RuntimeSyncStep::keep_going);
  EXPECT_TRUE(claimed());
  const auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  const auto& context = std::get<MonitorEvent::ProjectContext>(events[0].payload);
  EXPECT_EQ(context.project, "shop");
  EXPECT_EQ(context.deployment, "production");
  const auto& inventory = std::get<MonitorEvent::RouteInventory>(events[1].payload);
  ASSERT_EQ(inventory.entries.size(), 1u);
  EXPECT_EQ(inventory.entries[0].model, "helper");
}

TEST_F(RuntimeSync, NoAgentsEntryForThePrimaryGivesAnEmptyList) {
  EXPECT_EQ(step(), RuntimeSyncStep::keep_going);
  const auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::get<MonitorEvent::RouteInventory>(events[1].payload).entries.empty());
}

TEST_F(RuntimeSync, TwoPrimaryDeploymentsChangeNothingAndAreAskedAgainFiveSecondsLater) {
  control.configuration.deployments = {deployment(kDeployment, true), deployment(Uuid::new_v4(), true)};
  std::optional<MonitorEventQueue::Sender> events = sender;
  const auto start = clock.steady_now();
  const auto pause_until = [&](std::chrono::seconds offset) {
    return eventually([&] { return clock.next_deadline() == start + offset; });
  };
  auto task = io.spawn(run_runtime_sync(control.source(), "gw-1", events, view, clock));
  ASSERT_TRUE(pause_until(5s));
  EXPECT_EQ(control.configuration_requests, 1);
  EXPECT_EQ(control.agent_requests, 0);
  EXPECT_TRUE(drain(receiver).empty());
  EXPECT_FALSE(claimed());
  clock.advance(4999ms);
  EXPECT_EQ(control.configuration_requests, 1);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return control.configuration_requests == 2; }));
  {
    std::lock_guard lock(control.mutex);
    control.configuration.gateway_id = "gw-2";  // the Server now answers for another gateway
  }
  ASSERT_TRUE(pause_until(10s));
  clock.advance(5s);
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(control.configuration_requests, 3);
}

TEST_F(RuntimeSync, AnotherGatewayInTheAgentsAnswerStops) {
  control.agents.gateway_id = "gw-2";
  EXPECT_EQ(step(), RuntimeSyncStep::stop);
}

TEST_F(RuntimeSync, AFailedOrSilentRequestKeepsGoing) {
  RuntimeSyncSource failing{[]() -> asio::awaitable<Result<control::GatewayRuntimeConfiguration, std::string>> {
                              co_return unexpected(std::string("server rejected runtime configuration (HTTP 500)"));
                            },
                            nullptr};
  std::optional<MonitorEventQueue::Sender> events = sender;
  EXPECT_EQ(io.run(sync_app_runtime(failing, "gw-1", events, *view, clock)), RuntimeSyncStep::keep_going);

  RuntimeSyncSource silent{[this]() -> asio::awaitable<Result<control::GatewayRuntimeConfiguration, std::string>> {
                             co_await clock.sleep_for(1h);
                             co_return control.configuration;
                           },
                           nullptr};
  auto step = io.spawn(sync_app_runtime(silent, "gw-1", events, *view, clock));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(10s);
  ASSERT_EQ(step.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(step.get(), RuntimeSyncStep::keep_going);
  EXPECT_TRUE(drain(receiver).empty());
}

// Resets `corpus` to no providers and no agents; its new generation.
std::uint64_t reset_empty(CaptureCorpus& corpus) {
  gateway::RouteOverrides overrides;
  const std::vector<gateway::AgentGatewayProviderRef> providers;
  const std::vector<protocol::AgentDescriptor> agents;
  return corpus.reset(overrides, providers, agents, true);
}

TEST(CaptureWorker, AnEndWithoutOutputShowsNothingButReachesTheCorpus) {
  wexo::testing::TestIo io;
  auto corpus = std::make_shared<CaptureCorpus>();
  const std::uint64_t generation = reset_empty(*corpus);
  const Uuid with_output = Uuid::new_v4();
  const Uuid without_output = Uuid::new_v4();
  for (const Uuid& id : {with_output, without_output}) {
    capture_message::Begin begin;
    begin.capability = "chat";
    begin.attributes = std::make_shared<const Json>(Json::object());
    begin.request = std::make_shared<const Json>(Json::object());
    begin.generation = generation;
    begin.invocation_id = id;
    begin.route_agent_id = id;
    begin.timing_ms = 10;
    ASSERT_EQ(corpus->admit_completed(begin), CaptureAdmission::Applied);
  }

  gateway::CaptureQueue captures(kCaptureQueueCapacity);
  auto [sender, receiver] = MonitorEventQueue::create();
  ASSERT_EQ(captures.try_send(gateway::CaptureRecord(
                gateway::CaptureOutput{generation, with_output, std::make_shared<const Json>(Json("answer")),
                                       gateway::InvocationOutcome::completed})),
            async::SendStatus::sent);
  ASSERT_EQ(captures.try_send(gateway::CaptureRecord(gateway::CaptureOutput{
                generation, without_output, nullptr, gateway::InvocationOutcome::provider_failed})),
            async::SendStatus::sent);
  captures.close();
  io.run(run_capture_worker(corpus, captures, sender));

  const auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  const auto& io_event = std::get<MonitorEvent::InvocationIo>(events[0].payload);
  EXPECT_EQ(io_event.invocation_id, with_output);
  EXPECT_EQ(io_event.output, Json("answer"));
  EXPECT_EQ(io_event.input, std::nullopt);
  // Both reached the corpus: neither is pending any more.
  for (const Uuid& id : {with_output, without_output}) {
    EXPECT_EQ(corpus->admit_completed(capture_message::Complete{generation, id, nullptr, true}),
              CaptureAdmission::Ignored);
  }
  const bool admitted = corpus->read([](const CorpusContents& contents) { return contents.admitted.size() == 1; });
  EXPECT_TRUE(admitted);
}

TEST(CaptureWorker, AStartAndAnEndFromTheRelayAdmitTheCaptureAndShowItsInputAndOutput) {
  wexo::testing::TestIo io;
  auto corpus = std::make_shared<CaptureCorpus>();
  const std::uint64_t generation = reset_empty(*corpus);
  const Uuid invocation = Uuid::new_v4();
  const Uuid binding_id = Uuid::new_v4();
  const auto binding = std::make_shared<const Json>(Json::object({{"capability", "chat"}}));
  const auto input = std::make_shared<const Json>(Json::object({{"messages", Json::array()}}));

  gateway::CaptureQueue captures(kCaptureQueueCapacity);
  auto [sender, receiver] = MonitorEventQueue::create();
  ASSERT_EQ(captures.try_send(gateway::CaptureRecord(gateway::CaptureStarted{
                generation, invocation, binding_id, "Runner", "fast", "chat", binding, input, 3000})),
            async::SendStatus::sent);
  ASSERT_EQ(captures.try_send(gateway::CaptureRecord(
                gateway::CaptureOutput{generation, invocation, std::make_shared<const Json>(Json("answer")),
                                       gateway::InvocationOutcome::completed})),
            async::SendStatus::sent);
  captures.close();
  io.run(run_capture_worker(corpus, captures, sender));

  const auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  const auto& shown_input = std::get<MonitorEvent::InvocationIo>(events[0].payload);
  EXPECT_EQ(shown_input.invocation_id, invocation);
  EXPECT_TRUE(shown_input.input.has_value());
  EXPECT_EQ(shown_input.output, std::nullopt);
  EXPECT_EQ(std::get<MonitorEvent::InvocationIo>(events[1].payload).output, Json("answer"));

  const std::vector<AdmittedCapture> admitted = corpus->read([](const CorpusContents& contents) {
    std::vector<AdmittedCapture> out;
    for (const auto& entry : contents.admitted) out.push_back(entry.second);
    return out;
  });
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].route_agent_id, binding_id.to_string());
  EXPECT_EQ(admitted[0].extra, "Runner");
  EXPECT_EQ(admitted[0].detail, "fast");
  EXPECT_EQ(admitted[0].capability, "chat");
  EXPECT_EQ(admitted[0].timing, std::chrono::milliseconds(3000));
  EXPECT_EQ(admitted[0].request.get(), input.get()) << "the relay's input is shared, not copied";
}

}  // namespace runtime_sync_test
}  // namespace wexo::cli
