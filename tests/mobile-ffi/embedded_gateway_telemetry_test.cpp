// What an in-app gateway takes from its runtime for the session: trace events always, root input and
// output only with the app's consent, in a channel of 256 items whose full state drops and counts.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "mobile-ffi/boundary/embedded_agents.hpp"
#include "mobile-ffi/boundary/embedded_gateway_telemetry.hpp"
#include "tests/support/run_async.hpp"

namespace wexo::testing {
namespace embedded_gateway_telemetry_test {

using mobile_ffi::EmbeddedTelemetry;
using mobile_ffi::EmbeddedTelemetryItem;

// Answers with its input.
class EchoProvider final : public runtime::CapabilityProvider {
 public:
  bool supports_capability(std::string_view) const override { return true; }
  boost::asio::awaitable<runtime::ProviderOutcome> invoke(runtime::ProviderRequest request,
                                                          runtime::InvocationCancellation) override {
    co_return runtime::ProviderResponse{std::move(request.data), Json::object(), std::nullopt};
  }
};

// One path from endpoint to agent to provider, enough for the single real invocation below. The
// other tests that use it only emit events on it by hand. Checks are EXPECT because the function
// returns a value.
runtime::RuntimeApplication echo_runtime() {
  auto runtime = runtime::RuntimeApplication::create("p").value();
  EXPECT_TRUE(runtime.register_provider("prov", std::make_shared<EchoProvider>()).has_value());
  EXPECT_TRUE(runtime.register_agent({"a", "A", "prov", {"chat"}, Json::object()}).has_value());
  EXPECT_TRUE(runtime.register_endpoint({"e", "a", "chat", 30000}).has_value());
  return runtime;
}

// Takes items until the channel has none ready and does not wait for more. What it returns is gone
// from the channel, so a second call shows only what was queued since the first.
std::vector<EmbeddedTelemetryItem> drain(EmbeddedTelemetry& telemetry) {
  std::vector<EmbeddedTelemetryItem> items;
  while (auto item = telemetry.channel.try_receive()) items.push_back(std::move(*item));
  return items;
}

// Builds a completed activity marked as not truncated, so where a test later finds the truncated
// flag set, activity_item must have set it.
runtime::InvocationActivityEvent output_activity(std::string trace_id, std::string_view json) {
  runtime::InvocationActivityEvent::Completed completed;
  completed.trace_id = std::move(trace_id);
  completed.invocation_id = "i";
  completed.summary = runtime::InvocationDataSummary{json::read_json(json).value(), false};
  return runtime::InvocationActivityEvent(std::move(completed));
}

// Fills in just the trace id, which is how the tests recognise the event again; the other members
// keep their defaults.
runtime::RuntimeTraceEvent started_trace(std::string trace_id) {
  runtime::InvocationStartedTrace started;
  started.trace_id = std::move(trace_id);
  return runtime::RuntimeTraceEvent(std::move(started));
}

TEST(EmbeddedGatewayTelemetry, WithCaptureASuccessfulInvocationQueuesItsRootOutput) {
  const runtime::RuntimeApplication runtime = echo_runtime();
  EmbeddedTelemetry telemetry = EmbeddedTelemetry::create();
  // Installed before the invocation runs, since the started event is needed below to learn the
  // trace id. The last argument is the consent to capture input and output.
  ASSERT_TRUE(mobile_ffi::install_embedded_observers(runtime, telemetry, true).has_value());
  const auto provider =
      std::make_shared<mobile_ffi::EmbeddedRuntimeAgentProvider>("prov", runtime, runtime::InvocationWorker::create());
  boost::asio::io_context io;
  auto binding = std::make_shared<const Json>(Json::object());
  auto input = std::make_shared<const Json>(json::read_json(R"({"q":1})").value());
  const gateway::ProviderCallResult output =
      run_on(io, provider->invoke("a", binding, input, std::chrono::seconds(30)));
  ASSERT_TRUE(output.has_value()) << output.error().message;

  const std::vector<EmbeddedTelemetryItem> items = drain(telemetry);
  std::string trace_id;
  std::optional<telemetry::EmbeddedOutputSummary> root_output;
  std::optional<telemetry::EmbeddedInputSummary> root_input;
  bool finished = false;
  // Items are picked by type and not by position, so the test does not depend on how many stage
  // events lie between start and end. Were a type to occur twice, the last one would count.
  for (const EmbeddedTelemetryItem& item : items) {
    if (const auto* started = std::get_if<telemetry::EmbeddedInvocationStarted>(&item)) trace_id = started->trace_id;
    if (const auto* terminal = std::get_if<telemetry::EmbeddedInvocationTerminal>(&item)) {
      finished = terminal->status == telemetry::RuntimeTelemetryTerminalStatus::completed;
    }
    if (const auto* out = std::get_if<telemetry::EmbeddedOutputSummary>(&item)) root_output = *out;
    if (const auto* in = std::get_if<telemetry::EmbeddedInputSummary>(&item)) root_input = *in;
  }
  EXPECT_TRUE(finished);
  // An empty id here would let the two comparisons below pass for summaries that carry no id
  // either.
  ASSERT_FALSE(trace_id.empty());
  ASSERT_TRUE(root_output);
  // The summary must carry the id of the invocation that produced it, as that is the link between
  // the two messages.
  EXPECT_EQ(root_output->trace_id, trace_id);
  EXPECT_EQ(json::write_json(root_output->summary.value), R"({"q":1})");
  EXPECT_FALSE(root_output->summary.truncated);
  ASSERT_TRUE(root_input);
  EXPECT_EQ(root_input->trace_id, trace_id);
  // Zero drops means that the drained list is everything the run produced, not just the part that
  // fitted.
  EXPECT_EQ(telemetry.link->take_dropped_messages(), 0u);
}

TEST(EmbeddedGatewayTelemetry, WithoutCaptureActivityReachesNoObserver) {
  const runtime::RuntimeApplication runtime = echo_runtime();
  EmbeddedTelemetry earlier = EmbeddedTelemetry::create();
  // Capture is on for this one, so it would receive both kinds of event if it were still
  // installed.
  ASSERT_TRUE(mobile_ffi::install_embedded_observers(runtime, earlier, true).has_value());
  // A later start without capture: the earlier activity observer is gone too.
  EmbeddedTelemetry later = EmbeddedTelemetry::create();
  ASSERT_TRUE(mobile_ffi::install_embedded_observers(runtime, later, false).has_value());
  // No activity observer is left to take this event, so of the two emitted here only the trace
  // event can be queued.
  runtime.emit_activity_event(output_activity("t1", "1"));
  runtime.emit_trace_event(started_trace("t1"));
  // The second install replaced the trace observer as well: the earlier channel got neither the
  // activity nor the trace.
  EXPECT_TRUE(drain(earlier).empty());
  const auto items = drain(later);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<telemetry::EmbeddedInvocationStarted>(items[0]));

  // Cleared: nothing is queued any more.
  ASSERT_TRUE(mobile_ffi::clear_embedded_observers(runtime).has_value());
  runtime.emit_trace_event(started_trace("t2"));
  EXPECT_TRUE(drain(later).empty());
}

TEST(EmbeddedGatewayTelemetry, AFullChannelDropsAndCounts) {
  const runtime::RuntimeApplication runtime = echo_runtime();
  EmbeddedTelemetry telemetry = EmbeddedTelemetry::create();
  ASSERT_TRUE(mobile_ffi::install_embedded_observers(runtime, telemetry, true).has_value());
  // 300 events meet a channel of 256, and nothing reads in the meantime, so 300 - 256 = 44 are
  // dropped. Emitting carries on without blocking or failing when the channel is full.
  for (int i = 0; i < 300; ++i) runtime.emit_trace_event(started_trace("t" + std::to_string(i)));
  EXPECT_EQ(telemetry.channel.size(), 256u);
  // Taking the count also resets it. The final check of this test relies on that: the 44 would
  // otherwise be added to it.
  EXPECT_EQ(telemetry.link->take_dropped_messages(), 44u);
  // The oldest stay queued; what came later was dropped.
  const auto first = telemetry.channel.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<telemetry::EmbeddedInvocationStarted>(*first).trace_id, "t0");

  // Observers on several threads at once lose no count: one slot is free again.
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Capturing by reference works because the threads are joined before anything they use goes
    // out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) runtime.emit_activity_event(output_activity("x", "2"));
    });
  }
  // The join also comes before the counts are read; with writers still running, neither the size
  // nor the number of drops would be final.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(telemetry.channel.size(), 256u);
  // 4 threads times 2000 events make 8000. One takes the slot freed by try_receive and the other
  // 7999 are dropped; a lost increment would give a smaller number.
  EXPECT_EQ(telemetry.link->take_dropped_messages(), static_cast<std::uint32_t>(kThreads * kEach - 1));
}

TEST(EmbeddedGatewayTelemetry, TraceEventsBecomeTheSessionsMessages) {
  // The members are filled by position, and each value is different, so two fields swapped in the
  // conversion would fail a check below.
  runtime::InvocationStartedTrace started{"t", "i", "p", "e", "a", "prov", "chat", 1700};
  const auto start =
      std::get<telemetry::EmbeddedInvocationStarted>(mobile_ffi::trace_item(runtime::RuntimeTraceEvent(started)));
  EXPECT_EQ(start.trace_id, "t");
  EXPECT_EQ(start.invocation_id, "i");
  EXPECT_EQ(start.endpoint, "e");
  EXPECT_EQ(start.agent_id, "a");
  EXPECT_EQ(start.provider_key, "prov");
  EXPECT_EQ(start.capability, "chat");
  EXPECT_EQ(start.started_at_ms, 1700u);

  // 40 is the time since the request began and 15 the time of the stage itself; the two must not
  // be exchanged, nor the token counts 3 and 4.
  runtime::ProviderStageTrace stage{
      "t", "i", runtime::ProviderStage::decode, runtime::ProviderStageStatus::failed, 40, 15, 3, 4, true, "broken"};
  const auto staged =
      std::get<telemetry::EmbeddedInvocationStage>(mobile_ffi::trace_item(runtime::RuntimeTraceEvent(stage)));
  EXPECT_EQ(staged.stage, runtime::ProviderStage::decode);
  EXPECT_EQ(staged.status, telemetry::TraceStageStatus::failed);
  EXPECT_EQ(staged.request_elapsed_ms, 40u);
  EXPECT_EQ(staged.elapsed_ms, 15u);
  EXPECT_EQ(staged.input_tokens, 3u);
  EXPECT_EQ(staged.output_tokens, 4u);
  EXPECT_EQ(staged.resident, true);
  EXPECT_EQ(staged.error, "broken");

  // Completed and cancelled keep their names, while failed becomes error on the telemetry side.
  // The error text, duration and end time are carried over for all three.
  for (const auto& [status, expected] :
       {std::pair{runtime::InvocationFinishStatus::completed, telemetry::RuntimeTelemetryTerminalStatus::completed},
        std::pair{runtime::InvocationFinishStatus::cancelled, telemetry::RuntimeTelemetryTerminalStatus::cancelled},
        std::pair{runtime::InvocationFinishStatus::failed, telemetry::RuntimeTelemetryTerminalStatus::error}}) {
    runtime::InvocationFinishedTrace finished{"t", "i", status, "why", 90, 1790};
    const auto end =
        std::get<telemetry::EmbeddedInvocationTerminal>(mobile_ffi::trace_item(runtime::RuntimeTraceEvent(finished)));
    EXPECT_EQ(end.status, expected);
    EXPECT_EQ(end.error, "why");
    EXPECT_EQ(end.duration_ms, 90u);
    EXPECT_EQ(end.ended_at_ms, 1790u);
  }
}

TEST(EmbeddedGatewayTelemetry, ActivityItemsAreBoundedSummaries) {
  runtime::InvocationActivityEvent::Started started;
  started.trace_id = "t";
  // The flag on an already shortened summary must survive the conversion, though the small value
  // itself would fit without cutting.
  started.summary =
      runtime::InvocationDataSummary{json::read_json(R"({"summary":"object","truncated":true})").value(), true};
  const EmbeddedTelemetryItem input = mobile_ffi::activity_item(runtime::InvocationActivityEvent(started));
  const auto* summary = std::get_if<telemetry::EmbeddedInputSummary>(&input);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->trace_id, "t");
  EXPECT_TRUE(summary->summary.truncated);

  // With its two quotes the string is 200002 bytes of JSON, too much for one summary.
  const std::string big(200000, 'x');
  const EmbeddedTelemetryItem output = mobile_ffi::activity_item(output_activity("u", "\"" + big + "\""));
  const auto* bounded = std::get_if<telemetry::EmbeddedOutputSummary>(&output);
  ASSERT_NE(bounded, nullptr);
  EXPECT_TRUE(bounded->summary.truncated);
  // The bound applies to the written JSON, so quotes and escapes count too, not just the
  // characters of the string.
  EXPECT_LE(json::write_json(bounded->summary.value).size(), telemetry::MAX_TRACE_SUMMARY_BYTES);
}

}  // namespace embedded_gateway_telemetry_test
}  // namespace wexo::testing
