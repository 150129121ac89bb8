#pragma once
// Replaying one captured request on one provider: the only place a comparison invokes a provider.
//
//   ReplayEnvironment env{.clock = &clock};     // the process's resident memory is sampled
//   ReplayMeasurement m = co_await replay_request(provider, capture, env);
//
// The call races its replay time-out and a 20 ms tick that samples resident memory; when the
// time-out wins the call is dropped. Its observer notes the time to first token (the stage's
// "requestElapsedMs", set by the observer), the decode time and output tokens of the last `decode`
// stage, and whether a `load` stage said "resident": false. An output must pass
// verify_candidate_output against the capture's baseline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/benchmark/replay_measurement.hpp"
#include "cli/monitor/capture_records.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "runtime/invocation_events.hpp"

namespace wexo::benchmark {

// The process's resident memory in bytes, when it can be read.
using ResidentMemorySampler = std::function<std::optional<std::uint64_t>()>;

// Resident pages of /proc/self/statm times the page size; none where it cannot be read.
std::optional<std::uint64_t> sample_process_resident_bytes();

inline constexpr std::chrono::milliseconds kReplaySampleInterval{20};

struct ReplayEnvironment {
  async::Clock* clock = nullptr;                                          // the system clock when null
  ResidentMemorySampler resident_memory = sample_process_resident_bytes;  // empty: no figures
};

// What the observer of one replayed request saw.
struct ReplayObservation {
  std::optional<std::uint64_t> ttft_ms;
  std::optional<std::uint64_t> decode_ms;
  std::optional<std::uint64_t> output_tokens;
  bool model_load_observed = false;

  friend bool operator==(const ReplayObservation&, const ReplayObservation&) = default;
};

// The observer's state, shared between the provider's tasks and the replay.
class ReplayObserverState {
 public:
  ReplayObserverState(async::Clock& clock, async::Clock::steady_time start) : clock_(clock), start_(start) {}

  // A `firstToken` stage gets "requestElapsedMs" (milliseconds since the start) in its attributes,
  // which become an object first; `load` with "resident" false marks a load; `decode` with a
  // duration (completed or failed) sets decode time and "outputTokens". Other events change nothing.
  void on_event(runtime::InvocationObserverEvent& event);
  ReplayObservation read() const;

 private:
  void on_stage(runtime::ProviderStage stage, Json& attributes, std::optional<std::uint64_t> duration_ms);

  async::Clock& clock_;
  async::Clock::steady_time start_;
  mutable std::mutex mutex_;
  ReplayObservation observation_;
};

// Milliseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t elapsed_ms(async::Clock::steady_time from, async::Clock::steady_time to);

// The capture and the environment must outlive the awaited replay.
asio::awaitable<ReplayMeasurement> replay_request(gateway::AgentGatewayProviderRef provider,
                                                  const cli::AdmittedCapture& capture, const ReplayEnvironment& env);

}  // namespace wexo::benchmark
