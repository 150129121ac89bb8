/*
 * Replays one captured request against a provider and turns the result into figures or a
 * classified failure. The provider call runs as its own task while a loop waits for its result,
 * samples resident memory at intervals and watches the deadline. Meanwhile stage events from the
 * provider fill a mutex-guarded observation, which is read only after the call has ended and its
 * output has passed verification. Failures of the provider, the time limit and the output contract
 * all come back as a RunFailure.
 */
#include "cli/benchmark/request_replay.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/benchmark/output_verification.hpp"
#include "common/async/own_strand.hpp"
#include "common/platform/host_memory.hpp"
#include "gateway/relay/spawned_call.hpp"

namespace wexo::benchmark {
namespace {

using comparison::RunFailure;
using comparison::RunFailureReason;

std::optional<std::uint64_t> unsigned_member(const Json& attributes, const char* key) {
  if (!attributes.is_object()) return std::nullopt;
  const auto found = attributes.find(key);
  // Negative and fractional numbers are treated as absent instead of being converted.
  if (found == attributes.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// The largest sample is the peak; growth is the peak above the first (base) sample.
class ResidentSamples {
 public:
  // The base is sampled on construction, so the object must be created before the provider is
  // invoked for growth to include what the call allocates.
  explicit ResidentSamples(const ResidentMemorySampler& sampler) : sampler_(sampler) {
    take();
    base_ = peak_;
  }
  void take() {
    if (!sampler_) return;
    if (const auto sample = sampler_()) peak_ = std::max(peak_.value_or(0), *sample);
  }
  std::optional<std::uint64_t> peak() const { return peak_; }
  std::optional<std::uint64_t> growth() const {
    // If the first sample was unavailable there is no base, and growth stays none even when later
    // samples give a peak. With base 300 and peak 500 it is 200.
    if (!peak_ || !base_) return std::nullopt;
    return *peak_ > *base_ ? *peak_ - *base_ : 0;
  }

 private:
  // Held by reference, so the sampler must outlive this object.
  const ResidentMemorySampler& sampler_;
  std::optional<std::uint64_t> base_;
  std::optional<std::uint64_t> peak_;
};

ReplayMeasurement failed(std::string message, RunFailureReason reason) {
  return ReplayMeasurement{RunFailure{std::move(message), reason}};
}

// Start plus the time-out; none when that instant cannot be represented.
std::optional<async::Clock::steady_time> replay_deadline(async::Clock::steady_time start,
                                                         std::chrono::milliseconds timeout) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::steady_time::max() - start);
  // Compared with the remaining room first, because adding a huge time-out to start would overflow
  // the clock's representation.
  if (timeout >= room) return std::nullopt;
  return start + timeout;
}

asio::awaitable<ReplayMeasurement> replay_on_strand(gateway::AgentGatewayProviderRef provider,
                                                    const cli::AdmittedCapture& capture, const ReplayEnvironment& env) {
  using namespace asio::experimental::awaitable_operators;
  async::Clock& clock = env.clock ? *env.clock : async::SystemClock::instance();
  const auto start = clock.steady_now();
  // The observer shares ownership of the state, so an event that arrives after this coroutine has
  // returned, as a time-out allows, still finds it alive.
  auto state = std::make_shared<ReplayObserverState>(clock, start);
  runtime::InvocationObserver observer([state](runtime::InvocationObserverEvent event) { state->on_event(event); });
  ResidentSamples samples(env.resident_memory);

  // A zero or negative time-out becomes 1 ms.
  const std::chrono::milliseconds timeout = std::max(capture.timing, std::chrono::milliseconds(1));
  gateway::ProviderCall invocation =
      provider->invoke_with_activity(capture.extra, capture.attributes, capture.request, timeout, std::move(observer));
  const auto executor = co_await asio::this_coro::executor;
  auto call = gateway::SpawnedCall<gateway::ProviderCallResult>::start(executor, std::move(invocation), provider);

  const std::optional<async::Clock::steady_time> deadline = replay_deadline(start, timeout);
  auto next_tick = start + kReplaySampleInterval;
  std::optional<gateway::ProviderCallResult> outcome;
  while (true) {
    const auto wake = deadline ? std::min(next_tick, *deadline) : next_tick;
    // The || operator cancels whichever side has not finished. The call is therefore spawned
    // separately: a tick cancels only the wait for its result, and the next pass waits on the same
    // call again.
    auto waiting = call.result() || clock.try_sleep_until(wake);
    auto first = co_await std::move(waiting);
    // The result is looked at before the deadline, so an answer that won the wait is not reported
    // as a time-out.
    if (first.index() == 0) {
      outcome = std::get<0>(std::move(first));
      break;
    }
    const auto now = clock.steady_now();
    if (deadline && now >= *deadline) {
      call.drop();
      co_return failed(fmt::format("candidate replay timed out after {}ms including model load", timeout.count()),
                       RunFailureReason::Unavailable);
    }
    if (now >= next_tick) {
      samples.take();
      // The next tick counts from now, not from the missed one, so a late wake does not set off a
      // burst of catch-up samples.
      next_tick = now + kReplaySampleInterval;
    }
  }

  if (!outcome) {
    const std::string message = "provider invocation failed unexpectedly";
    // This message contains none of the words the classifier looks for, so the reason is
    // Unavailable.
    co_return failed(message, classify_provider_failure(message));
  }
  if (!outcome->has_value()) {
    std::string message = std::move(outcome->error().message);
    // The reason is taken before the message is moved; doing both in one call's arguments could
    // classify an emptied string, as their order is unspecified.
    const RunFailureReason reason = classify_provider_failure(message);
    co_return failed(std::move(message), reason);
  }
  // The capture's own response is the baseline here. A provider that answered without error still
  // fails if its output breaks the contract.
  if (auto verified =
          verify_candidate_output(capture.capability, *capture.request, *capture.response, outcome->value());
      !verified) {
    co_return failed(std::move(verified).error(), RunFailureReason::ContractFailure);
  }
  const ReplayObservation seen = state->read();
  ReplayFigures figures;
  figures.ttft_ms = seen.ttft_ms;
  figures.decode_ms = seen.decode_ms;
  figures.output_tokens = seen.output_tokens;
  figures.model_load_observed = seen.model_load_observed;
  // A call that ends before the first tick has only the base sample, so its peak is that sample
  // and its growth is 0.
  figures.peak_rss_bytes = samples.peak();
  figures.rss_growth_bytes = samples.growth();
  figures.elapsed_ms = elapsed_ms(start, clock.steady_now());
  co_return ReplayMeasurement{figures};
}

}  // namespace

std::optional<std::uint64_t> sample_process_resident_bytes() { return read_host_memory().process_rss_bytes; }

std::uint64_t elapsed_ms(async::Clock::steady_time from, async::Clock::steady_time to) {
  // Reversed instants give 0, since a negative count would turn into a huge unsigned number.
  // Fractions are cut off: 1.9 ms gives 1.
  if (to <= from) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return static_cast<std::uint64_t>(ms);
}

// Started, completed and failed stages go through the same handler; a started stage passes no
// duration, which is how decode tells them apart.
void ReplayObserverState::on_event(runtime::InvocationObserverEvent& event) {
  if (auto* started = event.get_if<runtime::StageStartedEvent>()) {
    on_stage(started->stage, started->metadata, std::nullopt);
  } else if (auto* completed = event.get_if<runtime::StageCompletedEvent>()) {
    on_stage(completed->stage, completed->metadata, completed->elapsed_ms);
  } else if (auto* failed_stage = event.get_if<runtime::StageFailedEvent>()) {
    on_stage(failed_stage->stage, failed_stage->metadata, failed_stage->elapsed_ms);
  }
}

void ReplayObserverState::on_stage(runtime::ProviderStage stage, Json& attributes,
                                   std::optional<std::uint64_t> duration_ms) {
  switch (stage) {
    case runtime::ProviderStage::first_token: {
      if (!attributes.is_object()) attributes = Json::object();
      // Any value the provider sent under this key is overwritten, so the time to first token is
      // measured on this replay's clock. A later first_token event replaces an earlier one.
      attributes["requestElapsedMs"] = elapsed_ms(start_, clock_.steady_now());
      const auto ttft = unsigned_member(attributes, "requestElapsedMs");
      std::lock_guard lock(mutex_);
      observation_.ttft_ms = ttft;
      return;
    }
    case runtime::ProviderStage::load: {
      if (!attributes.is_object()) return;
      const auto resident = attributes.find("resident");
      // Only an explicit "resident": false counts as a load; a missing or non-boolean value is
      // ignored. Once set, the flag is not cleared by later events.
      if (resident == attributes.end() || !resident->is_boolean() || resident->get<bool>()) return;
      std::lock_guard lock(mutex_);
      observation_.model_load_observed = true;
      return;
    }
    case runtime::ProviderStage::decode: {
      // Without a duration the stage has only started. Duration and tokens are stored together
      // under one lock, so a reader sees both from the same event; the last decode wins, and one
      // without a token count clears the previous count.
      if (!duration_ms) return;
      const auto tokens = unsigned_member(attributes, "outputTokens");
      std::lock_guard lock(mutex_);
      observation_.decode_ms = duration_ms;
      observation_.output_tokens = tokens;
      return;
    }
    default: return;
  }
}

ReplayObservation ReplayObserverState::read() const {
  std::lock_guard lock(mutex_);
  return observation_;
}

asio::awaitable<ReplayMeasurement> replay_request(gateway::AgentGatewayProviderRef provider,
                                                  const cli::AdmittedCapture& capture, const ReplayEnvironment& env) {
  // Checked here because replay_on_strand calls the provider without testing it.
  if (!provider) co_return failed("candidate provider is unavailable", RunFailureReason::Unavailable);
  // The capture and the environment are passed by reference, so both must stay alive until this
  // await finishes.
  auto replay = async::on_own_strand(replay_on_strand(std::move(provider), capture, env));
  co_return co_await std::move(replay);
}

}  // namespace wexo::benchmark
