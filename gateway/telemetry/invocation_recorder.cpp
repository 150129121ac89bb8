/*
 * Turns provider stage notifications into trace events and gathers them, with dropped counts and
 * root summaries, into one upload record. A started stage gets an id and start offset that wait in
 * open_stages until its end notification takes them back, so both events share them. Stages still
 * open are ended by fail_open_provider_stages, which must run before close_invocation_telemetry,
 * since closing discards them. The functions take the state by reference and do no locking
 * themselves, so callers must hold the recorder's mutex.
 */
#include "gateway/telemetry/invocation_recorder.hpp"

#include "common/json/member.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"
#include "gateway/telemetry/saturating_sub.hpp"

#include <algorithm>

namespace wexo::telemetry {
namespace {

// A non-negative JSON integer member.
std::optional<std::uint64_t> count_member(const Json& metadata, const char* name) {
  const Json* found = json::find_member(metadata, name);
  if (found == nullptr) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // A non-negative value can also be stored as a signed integer, so both forms are accepted. -1,
  // 12.5 and "12" all give none.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<bool> flag_member(const Json& metadata, const char* name) {
  const Json* found = json::find_member(metadata, name);
  if (found == nullptr || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// What a stage notification says; none for the other notifications.
struct StageNotice {
  ProviderStage stage;
  TraceStageStatus status;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::string> error;
  // Points into the notification, so a notice must not outlive it.
  const Json* metadata;
};

std::optional<StageNotice> stage_notice(const runtime::InvocationObserverEvent& notification) {
  if (const auto* started = notification.get_if<runtime::StageStartedEvent>()) {
    return StageNotice{started->stage, TraceStageStatus::started, std::nullopt, std::nullopt, &started->metadata};
  }
  if (const auto* completed = notification.get_if<runtime::StageCompletedEvent>()) {
    return StageNotice{completed->stage, TraceStageStatus::completed, completed->elapsed_ms, std::nullopt,
                       &completed->metadata};
  }
  if (const auto* failed = notification.get_if<runtime::StageFailedEvent>()) {
    // The error is redacted here, before it can reach a stored or returned event.
    return StageNotice{failed->stage, TraceStageStatus::failed, failed->elapsed_ms,
                       redact_gateway_provider_error(failed->error), &failed->metadata};
  }
  return std::nullopt;
}

// A null id matches a started stage of any observation.
bool is_started_stage(const TraceTelemetry& event, const Uuid* id) {
  const auto* stage = std::get_if<TraceProviderStage>(&event);
  return stage && stage->status == TraceStageStatus::started && (!id || stage->observation_id == *id);
}

// The pointer refers into the event and is null for kinds other than stage and delivery.
const Uuid* observation_id_of(const TraceTelemetry& event) {
  if (const auto* stage = std::get_if<TraceProviderStage>(&event)) return &stage->observation_id;
  if (const auto* delivery = std::get_if<TraceDelivery>(&event)) return &delivery->observation_id;
  return nullptr;
}

}  // namespace

std::uint32_t count_dropped(std::uint32_t count) {
  // Tested before adding, so the count stays at the cap and cannot wrap: 9999 gives 10000, and
  // 10000 gives 10000.
  return count >= MAX_DROPPED_EVENTS ? MAX_DROPPED_EVENTS : count + 1;
}

void InvocationTelemetry::push(TraceTelemetry event) {
  if (closed) return;
  if (events.size() < MAX_RECORDED_EVENTS) {
    events.push_back(std::move(event));
  } else {
    dropped_events = count_dropped(dropped_events);
  }
}

void InvocationTelemetry::push_evicting(TraceTelemetry event) {
  if (events.size() < MAX_RECORDED_EVENTS) {
    events.push_back(std::move(event));
    return;
  }
  auto slot = events.end();
  // The outcome of an observation best replaces its own start: with 32 events kept, a failed stage
  // with id A overwrites the started event of A, and the failed event still carries the start
  // offset.
  if (const Uuid* id = observation_id_of(event)) {
    slot = std::find_if(events.begin(), events.end(),
                        [&](const TraceTelemetry& kept) { return is_started_stage(kept, id); });
  }
  if (slot == events.end()) {
    slot = std::find_if(events.begin(), events.end(),
                        [](const TraceTelemetry& kept) { return is_started_stage(kept, nullptr); });
  }
  // The first event is passed over because the constructor puts the invocation's start there. The
  // list is full here, so a second event exists.
  if (slot == events.end()) slot = events.begin() + 1;
  *slot = std::move(event);
  // Counts the event that was overwritten; the new one is kept.
  dropped_events = count_dropped(dropped_events);
}

void InvocationTelemetry::set_root_output_summary(TraceIoSummary summary) {
  if (!closed) root_output_summary = std::move(summary);
}

InvocationTelemetryRecorder::InvocationTelemetryRecorder(TraceInvocationStarted started,
                                                         std::optional<TraceIoSummary> root_input_summary) {
  state_.events.emplace_back(std::move(started));
  state_.root_input_summary = std::move(root_input_summary);
}

std::optional<TraceTelemetry> record_provider_stage_telemetry(const runtime::InvocationObserverEvent& notification,
                                                              std::uint64_t request_elapsed_ms,
                                                              InvocationTelemetry& telemetry) {
  if (telemetry.closed) return std::nullopt;
  auto notice = stage_notice(notification);
  if (!notice) return std::nullopt;

  const bool ends = notice->status != TraceStageStatus::started;
  Uuid id;
  std::uint64_t start = 0;
  const auto open = std::find_if(telemetry.open_stages.begin(), telemetry.open_stages.end(),
                                 [&](const OpenProviderStage& s) { return s.stage == notice->stage; });
  // A repeated start finds the open entry and reuses its id and first offset, so a stage kind has
  // at most one entry here.
  if (open != telemetry.open_stages.end()) {
    id = open->observation_id;
    start = open->start_offset_ms;
    // Erased only after id and start are copied, as erasing invalidates the iterator.
    if (ends) telemetry.open_stages.erase(open);
  } else {
    id = Uuid::new_v4();
    if (ends) {
      // An end without a recorded start has its start worked back from the duration: at 500 ms
      // with 120 ms elapsed, it is 380. A duration above the offset gives 0, and a missing one
      // gives the current offset.
      start = saturating_sub(request_elapsed_ms, notice->elapsed_ms.value_or(0));
    } else {
      start = request_elapsed_ms;
      telemetry.open_stages.push_back(OpenProviderStage{id, request_elapsed_ms, notice->stage});
    }
  }

  TraceProviderStage event;
  event.observation_id = id;
  event.stage = notice->stage;
  event.status = notice->status;
  event.start_offset_ms = start;
  // Keeps the end from falling before the start if a later call passes a smaller offset.
  if (ends) event.end_offset_ms = std::max(start, request_elapsed_ms);
  event.elapsed_ms = notice->elapsed_ms;
  if (notice->status == TraceStageStatus::completed && notice->stage == ProviderStage::first_token) {
    event.request_elapsed_ms = request_elapsed_ms;
  }
  event.input_tokens = count_member(*notice->metadata, "inputTokens");
  event.output_tokens = count_member(*notice->metadata, "outputTokens");
  event.resident = flag_member(*notice->metadata, "resident");
  event.error = std::move(notice->error);

  // Unlike push_evicting, a full list leaves the kept events alone and drops this one, though the
  // caller still receives it.
  if (telemetry.events.size() < MAX_RECORDED_EVENTS) {
    telemetry.events.emplace_back(event);
  } else {
    telemetry.dropped_events = count_dropped(telemetry.dropped_events);
  }
  return TraceTelemetry(std::move(event));
}

std::vector<TraceTelemetry> fail_open_provider_stages(InvocationTelemetry& telemetry, std::uint64_t now_offset_ms,
                                                      std::optional<std::string_view> error) {
  std::vector<TraceTelemetry> closed;
  const std::optional<std::string> redacted =
      error ? std::optional<std::string>(redact_gateway_provider_error(*error)) : std::nullopt;
  auto open = std::move(telemetry.open_stages);
  telemetry.open_stages.clear();
  for (const OpenProviderStage& stage : open) {
    TraceProviderStage event;
    event.observation_id = stage.observation_id;
    event.stage = stage.stage;
    event.status = TraceStageStatus::failed;
    event.start_offset_ms = stage.start_offset_ms;
    event.end_offset_ms = std::max(stage.start_offset_ms, now_offset_ms);
    // With start 400 and now 900, elapsed is 500 and the end is 900; with now 300, elapsed is 0
    // and the end is 400.
    event.elapsed_ms = saturating_sub(now_offset_ms, stage.start_offset_ms);
    event.error = redacted;
    telemetry.push_evicting(event);
    closed.emplace_back(std::move(event));
  }
  return closed;
}

control::UploadRuntimeTraceObservations close_invocation_telemetry(InvocationTelemetry& telemetry,
                                                                   const Uuid& request_id) {
  telemetry.closed = true;
  telemetry.open_stages.clear();
  control::UploadRuntimeTraceObservations record;
  record.request_id = request_id;
  record.events = std::move(telemetry.events);
  telemetry.events.clear();
  // This count is not reset, so a second close returns it again, with no events or summaries.
  record.dropped_events = telemetry.dropped_events;
  record.root_input_summary = std::move(telemetry.root_input_summary);
  record.root_output_summary = std::move(telemetry.root_output_summary);
  telemetry.root_input_summary.reset();
  telemetry.root_output_summary.reset();
  return record;
}

}  // namespace wexo::telemetry
