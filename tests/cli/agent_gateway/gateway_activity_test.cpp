// The Agent Gateway's activity events as the terminal UI's monitor events, the capture corpus kept
// informed, and the Server's runtime agents as route inventory entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/agent_gateway/gateway_activity.hpp"
#include "common/json/reader.hpp"

namespace wexo::cli {
namespace gateway_activity_test {

// The text forms of these two ids are repeated in expectations below, where an event or entry
// carries an id as a string.
const Uuid kInvocation = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
const Uuid kBinding = Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
// An error text that closing events must redact, while a plain stage event copies it unchanged.
// Both behaviours are tested with it.
constexpr std::string_view kApiKeyError = "upstream said: invalid api_key sk-live-123";

// Takes what is queued at this moment and never waits, so it works after notify() because the
// events are already in the queue when that call returns.
std::vector<MonitorEvent> drain(MonitorEventQueue::Receiver& receiver) {
  std::vector<MonitorEvent> out;
  for (;;) {
    auto next = receiver.try_recv();
    if (!next.event) return out;
    out.push_back(std::move(*next.event));
  }
}

// Two levels, connected and degraded, give the same link state, so on the screen the detail text
// is what can tell them apart.
TEST(GatewayActivity, NoticeLevelsGiveTheConnectionStates) {
  const std::vector<std::pair<gateway::RelayStatus, MonitorLinkState>> cases = {
      {gateway::RelayStatus::connected, MonitorLinkState::Connected},
      {gateway::RelayStatus::reconnecting, MonitorLinkState::Attention},
      {gateway::RelayStatus::authorization_required, MonitorLinkState::Waiting},
      {gateway::RelayStatus::degraded, MonitorLinkState::Connected},
  };
  for (const auto& [level, state] : cases) {
    const auto events = gateway_activity_events(gateway::RelayStatusEvent{level, "note"});
    ASSERT_EQ(events.size(), 1u);
    const auto& connection = std::get<MonitorEvent::Connection>(events[0].payload);
    // The level is printed as a number on failure to show which row of the table broke.
    EXPECT_EQ(connection.state, state) << static_cast<int>(level);
    EXPECT_EQ(connection.detail, "note");
  }
  // An empty note becomes an absent detail, not an empty string.
  const auto silent = gateway_activity_events(gateway::RelayStatusEvent{gateway::RelayStatus::connected, ""});
  EXPECT_EQ(std::get<MonitorEvent::Connection>(silent[0].payload).detail, std::nullopt);
}

// One notice gives two events, and their order counts: the start has to come before the input that
// refers to the same invocation.
TEST(GatewayActivity, AStartWithoutModelIsUnknownThenTheInput) {
  gateway::InvocationStartedNotice started;
  started.request_id = kInvocation;
  started.binding_id = kBinding;
  started.agent_id = "agent-1";
  started.agent_name = "Agent One";
  started.provider_key = "local";
  started.capability = "chat";
  started.started_at_ms = 1234;
  started.input = std::make_shared<const Json>(json::read_json(R"({"messages":[]})").value());
  const auto events = gateway_activity_events(started);
  ASSERT_EQ(events.size(), 2u);
  const auto& first = std::get<MonitorEvent::InvocationStarted>(events[0].payload);
  EXPECT_EQ(first.model, "unknown");
  // The route is identified by the binding id as text; the agent's own id travels separately in
  // `agent_id`.
  EXPECT_EQ(first.route_agent_id, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(first.agent_id, "agent-1");
  EXPECT_EQ(first.agent_name, "Agent One");
  EXPECT_EQ(first.invocation_id, kInvocation);
  EXPECT_EQ(first.started_at_ms, 1234u);
  const auto& input = std::get<MonitorEvent::InvocationInput>(events[1].payload);
  EXPECT_EQ(input.invocation_id, kInvocation);
  EXPECT_TRUE(input.input.contains("messages"));

  started.model = "gpt-x";
  EXPECT_EQ(std::get<MonitorEvent::InvocationStarted>(gateway_activity_events(started)[0].payload).model, "gpt-x");
}

// Stage numbers on the screen are one higher than the runtime's, so first_token goes from 4 to 5
// and queue becomes 1. Inserting or reordering runtime stages would shift what the screen shows.
TEST(GatewayActivity, StagesCountFromTheConnectStage) {
  telemetry::TraceProviderStage stage;
  stage.stage = telemetry::ProviderStage::first_token;
  stage.status = telemetry::TraceStageStatus::completed;
  // Offsets in milliseconds are split into seconds and nanoseconds: 1500 becomes 1 s and
  // 500,000,000 ns, 2750 becomes 2 s and 750,000,000 ns.
  stage.start_offset_ms = 1500;
  stage.end_offset_ms = 2750;
  stage.input_tokens = 12;
  stage.resident = true;
  stage.error = std::string(kApiKeyError);  // a stage's text is copied as it is
  const auto events = gateway_activity_events(gateway::InvocationActivityNotice{kInvocation, stage});
  ASSERT_EQ(events.size(), 1u);
  const auto& shown = std::get<MonitorEvent::Stage>(events[0].payload);
  EXPECT_EQ(shown.stage, 5);  // first_token is the runtime's stage 4
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.start_offset, (MonitorDuration{1, 500'000'000}));
  EXPECT_EQ(shown.end_offset, (MonitorDuration{2, 750'000'000}));
  // The stage sets no elapsed time. One field then reads as zero and the other stays absent, so a
  // zero here does not mean a measured duration.
  EXPECT_TRUE(shown.elapsed.is_zero());
  EXPECT_EQ(shown.request_elapsed, std::nullopt);
  EXPECT_EQ(shown.input_tokens, 12u);
  EXPECT_EQ(shown.output_tokens, std::nullopt);
  EXPECT_EQ(shown.resident, 1);
  EXPECT_EQ(shown.error, std::string(kApiKeyError));

  stage.stage = telemetry::ProviderStage::queue;
  // `resident` has a code of its own for "not reported": true gave 1 above, unset gives 2.
  stage.resident.reset();
  const auto queue = std::get<MonitorEvent::Stage>(
      gateway_activity_events(gateway::InvocationActivityNotice{kInvocation, stage})[0].payload);
  EXPECT_EQ(queue.stage, 1);
  EXPECT_EQ(queue.resident, 2);
}

// A finished invocation with a delivery record gives a closing stage and then the end event. The
// error text occurs in both the notice and the delivery, and both copies must come out redacted.
TEST(GatewayActivity, AClosingRecordIsStageEightAndTheErrorIsRedacted) {
  gateway::InvocationDeliveryNotice finished;
  finished.request_id = kInvocation;
  finished.ended_offset_ms = 4321;
  finished.outcome = gateway::InvocationOutcome::provider_failed;
  finished.error = std::string(kApiKeyError);
  telemetry::TraceDelivery delivery;
  delivery.status = telemetry::TraceDeliveryStatus::failed;
  delivery.start_offset_ms = 4000;
  delivery.end_offset_ms = 4321;
  delivery.elapsed_ms = 321;
  delivery.error = std::string(kApiKeyError);
  finished.delivery = delivery;

  int completions = 0;
  auto [sender, receiver] = MonitorEventQueue::create();
  // The three parts are the corpus, the event queue and a callback for completions. The null
  // corpus shows that the observer works without one.
  auto observer = gateway_activity_observer({nullptr, sender, [&completions] { ++completions; }});
  observer->notify(finished);
  const auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  const auto& closing = std::get<MonitorEvent::Stage>(events[0].payload);
  EXPECT_EQ(closing.stage, 8);
  EXPECT_EQ(closing.status, 2);  // failed (1) plus one
  EXPECT_EQ(closing.error, "Provider failed; sensitive details were redacted");
  // A delivery record carries no token counts or residency, so these take their "not reported"
  // values.
  EXPECT_EQ(closing.input_tokens, std::nullopt);
  EXPECT_EQ(closing.resident, 2);
  const auto& end = std::get<MonitorEvent::InvocationFinished>(events[1].payload);
  EXPECT_EQ(end.error, "Provider failed; sensitive details were redacted");
  // Taken from `ended_offset_ms`, not from the delivery's 321 ms: 4321 is 4 s and 321,000,000 ns.
  EXPECT_EQ(end.elapsed, (MonitorDuration{4, 321'000'000}));
  EXPECT_EQ(end.end_kind, 1);
  // One finished notice calls the callback once, even though it queued two events.
  EXPECT_EQ(completions, 1);

  // Without a delivery there is no closing stage, just the end event. The harmless text is not
  // redacted but cut: 300 characters go in, 240 come out.
  finished.delivery.reset();
  finished.error = std::string(300, 'x');
  const auto plain = gateway_activity_events(finished);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(std::get<MonitorEvent::InvocationFinished>(plain[0].payload).error, std::string(240, 'x'));
}

// A corpus with one pending capture of kInvocation under the current generation.
struct PendingCorpus {
  // reset() has to come first, since it returns the generation that the capture must carry. The
  // same number goes into the notices and into pending(), so that all of them refer to this run of
  // the corpus.
  PendingCorpus() {
    const std::vector<gateway::AgentGatewayProviderRef> providers;
    const std::vector<protocol::AgentDescriptor> agents;
    generation = corpus->reset(overrides, providers, agents, true);
    capture_message::Begin begin;
    begin.extra = "Agent";
    begin.detail = "local";
    begin.capability = "chat";
    // Empty objects are enough, because these tests ask whether the capture exists and not what it
    // contains.
    begin.attributes = std::make_shared<const Json>(Json::object());
    begin.request = std::make_shared<const Json>(Json::object());
    begin.generation = generation;
    begin.invocation_id = kInvocation;
    begin.route_agent_id = kBinding;
    begin.timing_ms = 1000;
    (void)corpus->admit_completed(begin);
  }
  // Whether completing kInvocation still finds its pending capture.
  bool pending() {
    return corpus->admit_completed(capture_message::Complete{generation, kInvocation, nullptr, true}) !=
           CaptureAdmission::Ignored;
  }

  gateway::RouteOverrides overrides;
  // Shared because the observer is given the same corpus. The initializer runs before the
  // constructor body, which already uses it.
  std::shared_ptr<CaptureCorpus> corpus = std::make_shared<CaptureCorpus>();
  std::uint64_t generation = 0;
};

TEST(GatewayActivity, WithoutAQueueACancellationStillDropsThePendingCapture) {
  // The control: this corpus gets no cancellation and must still find its capture. Without it, a
  // pending() that always said no would pass the test too.
  PendingCorpus held;
  PendingCorpus cancelled;
  auto observer = gateway_activity_observer({cancelled.corpus, std::nullopt, nullptr});
  observer->notify(gateway::InvocationCancelledNotice{kInvocation, cancelled.generation});
  EXPECT_FALSE(cancelled.pending());
  EXPECT_TRUE(held.pending());
}

// With a queue, both notices become events in the order they were sent, and the corpus is left
// with at least one note.
TEST(GatewayActivity, ACancellationAndADroppedCaptureReachTheScreen) {
  PendingCorpus corpus;
  auto [sender, receiver] = MonitorEventQueue::create();
  auto observer = gateway_activity_observer({corpus.corpus, sender, nullptr});
  observer->notify(gateway::CaptureDroppedNotice{corpus.generation, kInvocation, kBinding, "chat", "local"});
  observer->notify(gateway::InvocationCancelledNotice{kInvocation, corpus.generation});
  const auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<MonitorEvent::CaptureDropped>(events[0].payload).invocation_id, kInvocation);
  EXPECT_EQ(std::get<MonitorEvent::InvocationCancelled>(events[1].payload).invocation_id, kInvocation);
  const bool noted = corpus.corpus->read([](const CorpusContents& contents) { return !contents.notes.empty(); });
  EXPECT_TRUE(noted);
}

// The two capability lists differ in order and in a repeated "chat", yet both must come out as
// chat, embedding: sorted and without duplicates.
TEST(GatewayActivity, RuntimeAgentsBecomeRouteInventoryEntries) {
  control::RuntimeDeploymentAgents entry;
  entry.deployment = "production";
  entry.project_slug = "shop";
  control::RuntimeProjectAgent first;
  first.id = kBinding;
  first.slug = "helper";
  first.name = "Helper";
  first.capabilities = {"chat", "embedding", "chat"};
  control::RuntimeProjectAgent second;
  second.id = kInvocation;
  second.slug = "embedder";
  // A name of nothing but white space counts as missing, and the slug "embedder" is shown in its
  // place.
  second.name = "  \t";
  second.capabilities = {"embedding", "chat"};
  entry.agents = {first, second};
  const auto entries = monitor_agents_from_runtime_agents(entry);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].agent_id, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(entries[0].agent_name, "Helper");
  // The route inventory has no fields for project and deployment, so they are joined as
  // "shop/production", and the slug takes the place of the model.
  EXPECT_EQ(entries[0].provider_key, "shop/production");
  EXPECT_EQ(entries[0].model, "helper");
  const std::vector<std::string> both = {"chat", "embedding"};
  EXPECT_EQ(entries[0].capabilities, both);
  EXPECT_EQ(entries[1].capabilities, both);
  EXPECT_EQ(entries[1].agent_name, "embedder");
}

}  // namespace gateway_activity_test
}  // namespace wexo::cli
