#include "gateway/telemetry/embedded_telemetry.hpp"

#include "gateway/session/session_helpers.hpp"
#include "gateway/telemetry/invocation_recorder.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "gateway/telemetry/saturating_sub.hpp"

#include <algorithm>

namespace wexo::telemetry {
namespace {

std::optional<std::string> redacted(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return redact_gateway_provider_error(*error);
}

struct MessageApplier {
  const EmbeddedMonitorLinkRef& link;
  const ProviderModelIndexRef& model_index;
  EmbeddedTelemetryMap& in_flight;
  async::Clock::steady_time now;

  std::uint32_t dropped() const { return std::min(link->take_dropped_messages(), MAX_DROPPED_EVENTS); }

  std::optional<RuntimeTelemetryBatch> operator()(EmbeddedInvocationStarted& started) const {
    const auto assignment = link->deployment_assignment();
    if (!assignment) return std::nullopt;
    EmbeddedInvocationTelemetry record;
    record.trace_id = started.trace_id;
    record.invocation_id = std::move(started.invocation_id);
    record.endpoint = std::move(started.endpoint);
    record.agent_id = std::move(started.agent_id);
    record.project_id = assignment->project_id;
    record.deployment_id = assignment->deployment_id;
    record.started_at_ms = started.started_at_ms;
    record.last_seen = now;
    const std::uint32_t count = dropped();
    TraceInvocationStarted event{started.provider_key, started.capability, std::nullopt};
    if (model_index) {
      const auto model = model_index->find({started.provider_key, started.capability});
      if (model != model_index->end()) event.model = model->second;
    }
    auto batch =
        build_runtime_telemetry_batch(record, {TraceTelemetry(std::move(event))}, count, std::nullopt, std::nullopt);
    in_flight.insert_or_assign(std::move(started.trace_id), std::move(record));
    return batch;
  }

  std::optional<RuntimeTelemetryBatch> operator()(EmbeddedInvocationStage& stage) const {
    const auto found = in_flight.find(stage.trace_id);
    if (found == in_flight.end()) return std::nullopt;
    EmbeddedInvocationTelemetry& record = found->second;
    record.last_seen = now;
    const Uuid id = record.stage_ids.try_emplace(stage.stage, Uuid::new_v4()).first->second;
    TraceProviderStage event;
    event.observation_id = id;
    event.stage = stage.stage;
    event.status = stage.status;
    event.start_offset_ms =
        stage.elapsed_ms ? saturating_sub(stage.request_elapsed_ms, *stage.elapsed_ms) : stage.request_elapsed_ms;
    if (stage.status != TraceStageStatus::started) event.end_offset_ms = stage.request_elapsed_ms;
    event.elapsed_ms = stage.elapsed_ms;
    event.request_elapsed_ms = stage.request_elapsed_ms;
    event.input_tokens = stage.input_tokens;
    event.output_tokens = stage.output_tokens;
    event.resident = stage.resident;
    event.error = redacted(stage.error);
    const std::uint32_t count = dropped();
    return build_runtime_telemetry_batch(record, {TraceTelemetry(std::move(event))}, count, std::nullopt, std::nullopt);
  }

  std::optional<RuntimeTelemetryBatch> operator()(EmbeddedInvocationTerminal& terminal) const {
    const auto found = in_flight.find(terminal.trace_id);
    if (found == in_flight.end()) return std::nullopt;
    EmbeddedInvocationTelemetry record = std::move(found->second);
    in_flight.erase(found);
    const std::uint32_t count = dropped();
    RuntimeTelemetryTerminal end{terminal.status, terminal.duration_ms, terminal.ended_at_ms, redacted(terminal.error)};
    return build_runtime_telemetry_batch(record, {}, count, std::nullopt, std::move(end));
  }

  std::optional<RuntimeTelemetryBatch> operator()(EmbeddedInputSummary& summary) const {
    const auto found = in_flight.find(summary.trace_id);
    if (found == in_flight.end()) return std::nullopt;
    found->second.root_input_summary = std::move(summary.summary);
    found->second.last_seen = now;
    return std::nullopt;
  }

  std::optional<RuntimeTelemetryBatch> operator()(EmbeddedOutputSummary& summary) const {
    const auto found = in_flight.find(summary.trace_id);
    if (found == in_flight.end()) return std::nullopt;
    found->second.root_output_summary = std::move(summary.summary);
    found->second.last_seen = now;
    return std::nullopt;
  }
};

}  // namespace

void EmbeddedMonitorLink::set_deployment_assignment(EmbeddedDeploymentAssignment assignment) {
  std::lock_guard lock(mutex_);
  assignment_ = std::move(assignment);
}

std::optional<EmbeddedDeploymentAssignment> EmbeddedMonitorLink::deployment_assignment() const {
  std::lock_guard lock(mutex_);
  return assignment_;
}

void EmbeddedMonitorLink::offer(EmbeddedTelemetryMessage message) {
  if (messages_.try_send(std::move(message)) != async::SendStatus::sent) note_dropped_message();
}

void EmbeddedMonitorLink::note_dropped_message() {
  std::uint32_t count = dropped_.load(std::memory_order_relaxed);
  while (count != UINT32_MAX && !dropped_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
  }
}

std::uint32_t EmbeddedMonitorLink::take_dropped_messages() { return dropped_.exchange(0, std::memory_order_relaxed); }

RuntimeTelemetryBatch build_runtime_telemetry_batch(EmbeddedInvocationTelemetry& record,
                                                    std::vector<TraceTelemetry> events, std::uint32_t dropped_events,
                                                    std::optional<RuntimeHostMetrics> host_metrics,
                                                    std::optional<RuntimeTelemetryTerminal> terminal) {
  RuntimeTelemetryBatch batch;
  batch.deployment_id = record.deployment_id;
  batch.trace_id = record.trace_id;
  batch.invocation_id = record.invocation_id;
  batch.project_id = record.project_id;
  batch.endpoint = record.endpoint;
  batch.agent_id = record.agent_id;
  batch.started_at_ms = record.started_at_ms;
  batch.events = std::move(events);
  batch.dropped_events = dropped_events;
  batch.root_input_summary = std::move(record.root_input_summary);
  batch.root_output_summary = std::move(record.root_output_summary);
  record.root_input_summary.reset();
  record.root_output_summary.reset();
  batch.host_metrics = std::move(host_metrics);
  batch.terminal = std::move(terminal);
  return batch;
}

std::optional<RuntimeTelemetryBatch> apply_embedded_telemetry_message(const EmbeddedMonitorLinkRef& link,
                                                                      const ProviderModelIndexRef& model_index,
                                                                      EmbeddedTelemetryMap& in_flight,
                                                                      EmbeddedTelemetryMessage message,
                                                                      async::Clock::steady_time now) {
  if (!link) return std::nullopt;
  return std::visit(MessageApplier{link, model_index, in_flight, now}, message);
}

std::vector<std::string> collect_stale_keys(const EmbeddedTelemetryMap& in_flight, async::Clock::steady_time now) {
  std::vector<std::string> stale;
  for (const auto& [key, record] : in_flight) {
    const auto age = now > record.last_seen ? now - record.last_seen : async::Clock::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(age) >= EMBEDDED_TELEMETRY_SILENCE_LIMIT) {
      stale.push_back(key);
    }
  }
  return stale;
}

Result<std::vector<RuntimeTelemetryBatch>, std::string> expire_stale_embedded_telemetry(
    const EmbeddedMonitorLinkRef& link, EmbeddedTelemetryMap& in_flight, async::Clock::steady_time now,
    async::Clock::wall_time wall_now) {
  std::vector<RuntimeTelemetryBatch> batches;
  if (!link) return batches;
  const auto stale = collect_stale_keys(in_flight, now);
  if (stale.empty()) return batches;
  WEXO_TRY(const std::uint64_t now_ms, gateway::unix_time_ms(wall_now));
  std::uint32_t dropped = std::min(link->take_dropped_messages(), MAX_DROPPED_EVENTS);
  for (const std::string& key : stale) {
    const auto found = in_flight.find(key);
    if (found == in_flight.end()) continue;
    EmbeddedInvocationTelemetry record = std::move(found->second);
    in_flight.erase(found);
    RuntimeTelemetryTerminal end{RuntimeTelemetryTerminalStatus::error, saturating_sub(now_ms, record.started_at_ms),
                                 now_ms, std::string("embedded telemetry ended without a terminal event")};
    batches.push_back(build_runtime_telemetry_batch(record, {}, dropped, std::nullopt, std::move(end)));
    dropped = 0;
  }
  return batches;
}

}  // namespace wexo::telemetry
