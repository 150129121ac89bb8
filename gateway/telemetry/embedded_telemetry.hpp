#pragma once
// Live telemetry of a runtime embedded in the same application (the mobile library's in-app
// gateway): each message the runtime sends becomes at most one RuntimeTelemetryBatch for the
// "runtime.telemetry" event, and invocations that went silent for 150 s are ended on the session's
// periodic tick.
//
// EmbeddedMonitorLink is shared between the embedded runtime (which queues its messages there
// without waiting, and counts the ones it could not queue) and the relay session (which reads the
// queue once the Server is ready for them, takes the count into its next batch, and reads the
// deployment assignment the runtime configuration sync stores). The in-flight map belongs to the
// session's task alone.

#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wexo::telemetry {

inline constexpr std::chrono::seconds EMBEDDED_TELEMETRY_SILENCE_LIMIT{150};

struct EmbeddedDeploymentAssignment {
  Uuid deployment_id;
  std::string project_id;

  bool operator==(const EmbeddedDeploymentAssignment&) const = default;
};

// (provider key, capability) -> the model configured for them.
using ProviderModelIndex = std::map<std::pair<std::string, std::string>, std::string>;
using ProviderModelIndexRef = std::shared_ptr<const ProviderModelIndex>;

struct EmbeddedInvocationStarted {
  std::string trace_id;
  std::string invocation_id;
  std::string session_id;  // not used by the session
  std::string endpoint;
  std::string agent_id;
  std::string provider_key;
  std::string capability;
  std::uint64_t started_at_ms = 0;
};

struct EmbeddedInvocationStage {
  std::string trace_id;
  ProviderStage stage = ProviderStage::queue;
  TraceStageStatus status = TraceStageStatus::started;
  std::optional<std::uint64_t> elapsed_ms;
  std::uint64_t request_elapsed_ms = 0;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<bool> resident;
  std::optional<std::string> error;
  std::string detail;  // not used by the session
};

struct EmbeddedInvocationTerminal {
  std::string trace_id;
  RuntimeTelemetryTerminalStatus status = RuntimeTelemetryTerminalStatus::completed;
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;
  std::uint64_t ended_at_ms = 0;
  std::string detail;  // not used by the session
};

struct EmbeddedInputSummary {
  std::string trace_id;
  TraceIoSummary summary;
};

struct EmbeddedOutputSummary {
  std::string trace_id;
  TraceIoSummary summary;
};

using EmbeddedTelemetryMessage = std::variant<EmbeddedInvocationStarted, EmbeddedInvocationStage,
                                              EmbeddedInvocationTerminal, EmbeddedInputSummary, EmbeddedOutputSummary>;

inline constexpr std::size_t EMBEDDED_MONITOR_CAPACITY = 256;

class EmbeddedMonitorLink {
 public:
  explicit EmbeddedMonitorLink(std::size_t capacity = EMBEDDED_MONITOR_CAPACITY) : messages_(capacity) {}

  // Replaces any earlier assignment.
  void set_deployment_assignment(EmbeddedDeploymentAssignment assignment);
  std::optional<EmbeddedDeploymentAssignment> deployment_assignment() const;

  // The producer: queues the message without waiting; one that finds the queue full or closed is
  // dropped and counted.
  void offer(EmbeddedTelemetryMessage message);
  // The producer: one more message could not be queued (saturating).
  void note_dropped_message();
  // The session: the count so far, reset to 0.
  std::uint32_t take_dropped_messages();

  // The queue the session reads (copies are handles to it).
  const async::Channel<EmbeddedTelemetryMessage>& messages() const { return messages_; }

  // Switched on when the Server asks for host metrics: the session's batches then carry the
  // host's memory figures.
  void switch_on_host_metrics() { host_metrics_.store(true, std::memory_order_relaxed); }
  bool host_metrics_on() const { return host_metrics_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::optional<EmbeddedDeploymentAssignment> assignment_;
  std::atomic<std::uint32_t> dropped_{0};
  async::Channel<EmbeddedTelemetryMessage> messages_;
  std::atomic<bool> host_metrics_{false};
};

using EmbeddedMonitorLinkRef = std::shared_ptr<EmbeddedMonitorLink>;

// The session's record of one embedded invocation in flight.
struct EmbeddedInvocationTelemetry {
  std::string trace_id;
  std::string invocation_id;
  std::string endpoint;
  std::string agent_id;
  std::string project_id;
  Uuid deployment_id;
  std::uint64_t started_at_ms = 0;
  async::Clock::steady_time last_seen;
  std::optional<TraceIoSummary> root_input_summary;
  std::optional<TraceIoSummary> root_output_summary;
  std::map<ProviderStage, Uuid> stage_ids;  // one observation id per stage
};

using EmbeddedTelemetryMap = std::map<std::string, EmbeddedInvocationTelemetry>;

// The batch of a record: its identity, the events, the dropped count, and the summaries moved out
// of the record (each is sent once).
RuntimeTelemetryBatch build_runtime_telemetry_batch(EmbeddedInvocationTelemetry& record,
                                                    std::vector<TraceTelemetry> events, std::uint32_t dropped_events,
                                                    std::optional<RuntimeHostMetrics> host_metrics,
                                                    std::optional<RuntimeTelemetryTerminal> terminal);

// Started: a new record under the deployment assignment (none yet: the message is discarded) and a
// batch with its InvocationStarted event. Stage: a batch with one ProviderStage event. Terminal: the
// record removed, a batch with the terminal. The two summary messages replace the record's summary
// and give no batch. A message for an unknown trace id, or without a link, is discarded.
std::optional<RuntimeTelemetryBatch> apply_embedded_telemetry_message(const EmbeddedMonitorLinkRef& link,
                                                                      const ProviderModelIndexRef& model_index,
                                                                      EmbeddedTelemetryMap& in_flight,
                                                                      EmbeddedTelemetryMessage message,
                                                                      async::Clock::steady_time now);

// The keys of the records silent for 150 whole seconds or more, in map order.
std::vector<std::string> collect_stale_keys(const EmbeddedTelemetryMap& in_flight, async::Clock::steady_time now);

// Ends the silent records with status error "embedded telemetry ended without a terminal event"
// (the dropped count on the first batch only). Fails with unix_time_ms's text when the wall clock
// does.
Result<std::vector<RuntimeTelemetryBatch>, std::string> expire_stale_embedded_telemetry(
    const EmbeddedMonitorLinkRef& link, EmbeddedTelemetryMap& in_flight, async::Clock::steady_time now,
    async::Clock::wall_time wall_now);

}  // namespace wexo::telemetry
