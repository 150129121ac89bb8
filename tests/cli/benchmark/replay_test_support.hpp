#pragma once
// Pieces the replay and comparison tests share: a scripted provider that reports stage events and
// answers with canned outputs (or hangs until it is dropped), chat captures and their outputs, a
// capture corpus filled from descriptors, and driving a manual clock while a task runs.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/monitor/capture_corpus.hpp"
#include "common/async/clock.hpp"
#include "common/json/reader.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "tests/cli/monitor/capture_test_support.hpp"

namespace wexo::cli::testing {

inline Json chat_output(std::string text) {
  return Json::object({{"choices", Json::array({Json::object({{"message", Json::object({{"content", text}})}})})}});
}

inline runtime::InvocationObserverEvent stage_completed(runtime::ProviderStage stage, std::uint64_t elapsed,
                                                        std::string_view metadata = "{}") {
  return runtime::StageCompletedEvent{stage, elapsed, json::read_json(metadata).value()};
}

// One answer of a scripted provider: stage events, then the output or the error, or no end at all.
struct ScriptedAnswer {
  std::vector<runtime::InvocationObserverEvent> events;
  std::optional<Json> output = chat_output("Hello");
  std::optional<std::string> error;
  bool hang = false;
};

// Answers call n with script[n], the last entry once the script runs out. Thread-safe.
class ScriptedProvider final : public gateway::AgentGatewayProvider {
 public:
  explicit ScriptedProvider(std::string key, std::vector<ScriptedAnswer> script = {ScriptedAnswer{}})
      : key_(std::move(key)), script_(std::move(script)) {}

  std::string provider_key() const override { return key_; }
  std::string provider_type() const override { return "wexo-runtime"; }
  gateway::ProviderCall invoke(std::string agent, SharedJson binding, SharedJson input,
                               std::chrono::milliseconds timeout) override {
    return invoke_with_activity(std::move(agent), std::move(binding), std::move(input), timeout,
                                runtime::noop_invocation_observer());
  }
  gateway::ProviderCall invoke_with_activity(std::string agent, SharedJson binding, SharedJson input,
                                             std::chrono::milliseconds timeout,
                                             runtime::InvocationObserver observer) override {
    (void)binding;
    ScriptedAnswer answer;
    {
      std::lock_guard lock(mutex_);
      answer = script_[std::min(calls_.size(), script_.size() - 1)];
      calls_.push_back(Call{std::move(agent), input ? *input : Json(), timeout});
    }
    for (auto& event : answer.events) observer(std::move(event));
    if (answer.hang) {
      // Waits until the call is dropped; the wait's error is read, not thrown.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)co_await std::move(waiting);
      co_return unexpected(gateway::ProviderCallError{"dropped", gateway::PROVIDER_CALL_FAILED});
    }
    if (answer.error) co_return unexpected(gateway::ProviderCallError{*answer.error, gateway::PROVIDER_CALL_FAILED});
    co_return *answer.output;
  }

  struct Call {
    std::string agent;
    Json input;
    std::chrono::milliseconds timeout;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t call_count() const { return calls().size(); }

 private:
  std::string key_;
  mutable std::mutex mutex_;
  std::vector<ScriptedAnswer> script_;
  std::vector<Call> calls_;
};

// An admitted chat capture of agent n, with its baseline answer.
inline AdmittedCapture chat_capture(std::uint32_t agent_n, std::string live_provider = "live-provider",
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                    std::string capability = "chat") {
  AdmittedCapture capture;
  capture.route_agent_id = agent_text(agent_n);
  capture.extra = "Agent " + std::to_string(agent_n);
  capture.detail = std::move(live_provider);
  capture.capability = std::move(capability);
  capture.timing = timeout;
  capture.attributes = std::make_shared<const Json>(Json::object({{"agentName", "Agent " + std::to_string(agent_n)}}));
  capture.request =
      std::make_shared<const Json>(json::read_json(R"({"messages":[{"role":"user","content":"Hello"}]})").value());
  capture.response = std::make_shared<const Json>(chat_output("Hi there"));
  return capture;
}

// A corpus whose providers come from the descriptors, holding the given captures (request and
// baseline as in chat_capture), admitted in order.
struct FilledCorpus {
  OptimizationHandle handle = CaptureCorpus::create(std::make_shared<gateway::RouteOverrides>());

  struct Entry {
    std::uint32_t agent;
    std::string capability = "chat";
    std::string live_provider = "live-provider";
    std::uint64_t timeout_ms = 30000;
    std::optional<Uuid> route_agent;  // agent(agent) when none
  };

  FilledCorpus(std::vector<gateway::AgentGatewayProviderRef> providers,
               std::vector<protocol::AgentDescriptor> descriptors, std::vector<Entry> entries) {
    const std::uint64_t generation = handle.corpus->reset(*handle.route_overrides, providers, descriptors, false);
    std::uint32_t inv = 0;
    for (const Entry& entry : entries) {
      ++inv;
      const AdmittedCapture shape = chat_capture(entry.agent);
      capture_message::Begin begin{.extra = shape.extra,
                                   .detail = entry.live_provider,
                                   .capability = entry.capability,
                                   .attributes = shape.attributes,
                                   .request = shape.request,
                                   .generation = generation,
                                   .invocation_id = invocation(inv),
                                   .route_agent_id = entry.route_agent.value_or(agent(entry.agent)),
                                   .timing_ms = entry.timeout_ms};
      if (handle.corpus->admit_completed(begin) != CaptureAdmission::Applied) throw std::runtime_error("begin refused");
      capture_message::Complete done{
          .generation = generation, .invocation_id = invocation(inv), .response = shape.response};
      if (handle.corpus->admit_completed(done) != CaptureAdmission::Applied)
        throw std::runtime_error("capture refused");
    }
  }
};

// Waits for `future`, moving `clock` on by `step` whenever something sleeps on it and the task has
// not ended within `settle` of real time. Where the task waits on real I/O as well, `settle` must
// outlast that I/O on a slow machine, or the clock runs out beside an answer on its way.
template <class T>
T drive(async::ManualClock& clock, std::future<T>& future, async::Clock::duration step = std::chrono::milliseconds(10),
        std::chrono::seconds limit = std::chrono::seconds(30),
        std::chrono::milliseconds settle = std::chrono::milliseconds(1)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (future.wait_for(settle) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the task did not end in time");
    if (clock.sleepers() > 0) clock.advance(step);
  }
  return future.get();
}

}  // namespace wexo::cli::testing
