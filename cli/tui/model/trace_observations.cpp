// Trace observations from stage, feedback and finish events, and the final status of an invocation.
#include <algorithm>

#include "cli/monitor/result_labels.hpp"
#include "cli/tui/model/tui_model.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::tui {
namespace {

namespace status = cli::invocation_status;
namespace ending = cli::invocation_end;
namespace obs = cli::observation_status;
using cli::MonitorDuration;

Json millis(const MonitorDuration& d) { return json::json_unsigned(d.whole_millis()); }
// An absent value becomes a default Json, so the key stays in the attributes and a missing count
// or time can't be mistaken for zero.
Json millis_or_null(const std::optional<MonitorDuration>& d) { return d ? millis(*d) : Json(); }
Json count_or_null(const std::optional<std::uint64_t>& n) { return n ? json::json_unsigned(*n) : Json(); }
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Absent text stays absent instead of becoming an empty string, which the fallbacks that test for
// a missing error depend on.
std::optional<std::string> redacted(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return telemetry::redact_provider_error(*text);
}

// Indexed by the event number. apply_feedback adds the same number to kAppAccepted to get the
// stage, so the order here must match the order of those stages.
constexpr std::string_view kFeedbackEventNames[] = {"OUTPUT_ACCEPTED", "ACTION_APPLIED", "FRAME_PRESENTED"};

// A number past the end of the table gives an empty name instead of reading beyond the array.
std::string_view feedback_event_name(std::uint8_t event) {
  return event < std::size(kFeedbackEventNames) ? kFeedbackEventNames[event] : "";
}

std::uint8_t observation_status_of_outcome(std::uint8_t outcome) {
  switch (outcome) {
    case cli::feedback_outcome::kPass: return obs::kPassed;
    case cli::feedback_outcome::kFail: return obs::kFailed;
    case cli::feedback_outcome::kNotApplicable: return obs::kSkipped;
    default: return obs::kUnknown;
  }
}

// The observation's copies of the invocation's provider, model, capability and parameters.
TraceObservation observation_of(const InvocationMonitor& invocation, const Uuid& observation_id) {
  TraceObservation o;
  o.provider_key = invocation.provider_key;
  o.model = invocation.model;
  o.capability = invocation.capability;
  o.model_parameters = invocation.model_parameters;
  o.observation_id = observation_id;
  // Stages and feedback both hang directly under the invocation, so they are siblings in the trace
  // tree.
  o.parent_id = invocation.invocation_id;
  return o;
}

}  // namespace

// The whole observation is replaced and nothing is merged: a later event without an error clears
// the one stored before. Keeping the old position matters because current_stage lets the last
// entry of a stage win. An append can move the list, so pointers into it must not be held across
// this call.
void upsert_observation(InvocationMonitor& invocation, TraceObservation observation) {
  auto& list = invocation.observations;
  const auto found = std::find_if(list.begin(), list.end(), [&](const TraceObservation& o) {
    return o.observation_id == observation.observation_id;
  });
  if (found != list.end()) {
    *found = std::move(observation);
  } else {
    list.push_back(std::move(observation));
  }
}

// A missing start offset counts as zero. Equal offsets go to the higher stage, and a full tie to
// the entry later in the list: with stages 2 and 3 both active from 5 ms, stage 3 is returned. The
// pointer refers into the invocation's own list.
const TraceObservation* open_observation(const InvocationMonitor& invocation) {
  const TraceObservation* best = nullptr;
  for (const TraceObservation& o : invocation.observations) {
    if (o.status != obs::kActive) continue;
    const auto offset = o.start_offset.value_or(MonitorDuration{});
    if (best != nullptr) {
      const auto best_offset = best->start_offset.value_or(MonitorDuration{});
      if (offset < best_offset || (offset == best_offset && o.stage < best->stage)) continue;
    }
    best = &o;
  }
  return best;
}

std::uint8_t current_stage(const InvocationMonitor& invocation) {
  constexpr std::uint8_t kStages = 12;
  const TraceObservation* last[kStages] = {};
  for (const TraceObservation& o : invocation.observations) {
    // Only the last entry of each stage is judged, so a stage that failed and was then followed by
    // a passing entry counts as passed. Stage numbers of 12 and above are left out, which also
    // keeps the index in bounds.
    if (o.stage < kStages) last[o.stage] = &o;
  }
  const auto last_has = [&](std::uint8_t s, std::uint8_t wanted) {
    return last[s] != nullptr && last[s]->status == wanted;
  };
  for (std::uint8_t s = 0; s < kStages; ++s) {
    if (last_has(s, obs::kFailed)) return s;
  }
  // Every stage is tried for an active entry before any passed one is considered: with stage 7
  // passed and stage 4 active, the result is 4.
  for (std::uint8_t wanted : {obs::kActive, obs::kPassed}) {
    // The counter is a signed int because an unsigned one would wrap at zero and the loop would
    // not end.
    for (int s = kStages - 1; s >= 0; --s) {
      if (last_has(static_cast<std::uint8_t>(s), wanted)) return static_cast<std::uint8_t>(s);
    }
  }
  // Reached when nothing failed, is active or passed, for example when there are only skipped
  // entries. Stopping at 1 keeps the unsigned counter from wrapping; stage 0 alone ends at the
  // fallback below.
  for (std::uint8_t s = kStages - 1; s >= 1; --s) {
    if (last[s] != nullptr) return s;
  }
  return cli::trace_stage::kConnect;
}

void TuiModel::apply_stage(MonitorEvent::Stage e) {
  InvocationMonitor* invocation = locate_invocation(e.invocation_id);
  if (invocation == nullptr) return;
  const bool completed = e.status == obs::kPassed;
  if (e.stage == cli::trace_stage::kDecode && completed) {
    // Cleared first, so a completed decode without a token count or with zero elapsed time doesn't
    // keep an older rate. The zero check also avoids a division by zero. For example, 120 tokens
    // in 4 seconds give 30.
    invocation->tokens_per_second.reset();
    if (e.output_tokens && !e.elapsed.is_zero()) {
      invocation->tokens_per_second = static_cast<double>(*e.output_tokens) / e.elapsed.as_seconds();
    }
  }
  // Time to first token runs from the start of the request, so it takes the request's elapsed time
  // and not the stage's own.
  if (e.stage == cli::trace_stage::kFirstToken && completed) invocation->ttft = e.request_elapsed;

  TraceObservation o = observation_of(*invocation, e.observation_id);
  const std::string label(cli::stage_label(e.stage));
  o.name = label;
  o.error = redacted(e.error);
  o.input_tokens = e.input_tokens;
  o.output_tokens = e.output_tokens;
  o.start_offset = e.start_offset;
  o.end_offset = e.end_offset;
  o.request_elapsed = e.request_elapsed;
  // Three states in one byte: 0 is false, 1 is true, and any other value leaves the field unset
  // and the attribute below null.
  if (e.resident <= 1) o.resident = e.resident == 1;
  o.duration = e.elapsed;
  o.kind = e.stage == cli::trace_stage::kFirstToken ? cli::observation_kind::kEvent : cli::observation_kind::kSpan;
  o.status = e.status;
  o.stage = e.stage;
  o.attributes = Json::object();
  o.attributes["source"] = "agentGateway";
  o.attributes["stage"] = label;
  o.attributes["startOffsetMs"] = millis(e.start_offset);
  o.attributes["endOffsetMs"] = millis_or_null(e.end_offset);
  o.attributes["requestElapsedMs"] = millis_or_null(e.request_elapsed);
  o.attributes["inputTokens"] = count_or_null(e.input_tokens);
  o.attributes["outputTokens"] = count_or_null(e.output_tokens);
  o.attributes["resident"] = o.resident ? Json(*o.resident) : Json();
  upsert_observation(*invocation, std::move(o));
}

void TuiModel::apply_feedback(MonitorEvent::Feedback e) {
  InvocationMonitor* invocation = locate_invocation(e.invocation_id);
  if (invocation == nullptr) return;
  const std::optional<std::string> message = redacted(e.message);
  const std::string event_name(feedback_event_name(e.event));
  // Feedback events take consecutive stages from kAppAccepted on, so event 2 lands two stages
  // after it.
  const auto stage = static_cast<std::uint8_t>(cli::trace_stage::kAppAccepted + e.event);

  TraceObservation o = observation_of(*invocation, e.observation_id);
  o.name = event_name;
  o.error = message;
  o.start_offset = e.start_offset;
  o.end_offset = e.end_offset;
  // An end before the start gives a zero duration instead of a negative or wrapped one.
  o.duration = cli::saturating_sub(e.end_offset, e.start_offset);
  o.request_elapsed = e.end_offset;
  o.kind = cli::observation_kind::kEvent;
  o.status = observation_status_of_outcome(e.outcome);
  o.stage = stage;
  o.output = Json::object();
  (*o.output)["event"] = event_name;
  (*o.output)["outcome"] = cli::feedback_outcome_json(e.outcome);
  (*o.output)["message"] = text_or_null(message);
  (*o.output)["path"] = text_or_null(e.path);
  o.attributes = Json::object();
  o.attributes["source"] = "application";
  o.attributes["path"] = text_or_null(e.path);
  o.attributes["startOffsetMs"] = millis(e.start_offset);
  o.attributes["endOffsetMs"] = millis(e.end_offset);
  upsert_observation(*invocation, std::move(o));

  // A failed feedback marks the invocation while it may still be running. The first error is kept,
  // so a later failure doesn't hide the cause.
  if (e.outcome == cli::feedback_outcome::kFail) {
    invocation->status = status::kFailed;
    if (!invocation->error) invocation->error = message ? *message : cli::feedback_stage_failed_label(stage);
  }
  // The path is moved out here, so this has to come after the output and attributes have read it.
  // apply_finished later searches these records for a failure.
  invocation->feedback.push_back(cli::FeedbackRecord{message, std::move(e.path), e.observation_id, e.event, e.outcome});
}

void TuiModel::apply_finished(MonitorEvent::InvocationFinished e) {
  const auto index = invocation_agents.find(e.invocation_id);
  if (index == invocation_agents.end()) return;
  // Copied, so the key stays valid even if finish_invocation changes the index it came from.
  const std::string agent_key = index->second;
  const auto agent = agents.find(agent_key);
  if (agent == agents.end()) return;
  const auto running = agent->second.running.find(e.invocation_id);
  if (running == agent->second.running.end()) return;  // an invocation ends once
  // Taken out of the running map before the erase destroys the entry; from here on this local is
  // the only copy until finish_invocation receives it.
  InvocationMonitor invocation = std::move(running->second);
  agent->second.running.erase(running);

  invocation.duration = e.elapsed;
  invocation.end_kind = e.end_kind;
  const bool failed_feedback =
      std::any_of(invocation.feedback.begin(), invocation.feedback.end(),
                  [](const cli::FeedbackRecord& record) { return record.outcome == cli::feedback_outcome::kFail; });
  // Delivery alone is not a pass: one failed feedback record turns a delivered invocation into a
  // failed one.
  if (e.end_kind == ending::kDelivered) {
    invocation.status = failed_feedback ? status::kFailed : status::kPass;
  } else {
    invocation.status = e.end_kind == ending::kTimedOut ? status::kTimeout : status::kFailed;
  }

  if (e.end_kind == ending::kTimedOut) {
    // A timeout is charged to the step that was under way, which would otherwise stay active in a
    // finished trace. Its id is copied because the pointer is const and the loop has to find the
    // entry again to change it.
    if (const TraceObservation* open = open_observation(invocation)) {
      const Uuid open_id = open->observation_id;
      for (TraceObservation& o : invocation.observations) {
        if (o.observation_id != open_id) continue;
        o.status = obs::kFailed;
        o.end_offset = e.elapsed;
        o.request_elapsed = e.elapsed;
        if (o.start_offset) o.duration = cli::saturating_sub(e.elapsed, *o.start_offset);
        if (!o.error) o.error = "request timed out";
        break;
      }
    }
  }

  std::optional<std::string> error = redacted(e.error);
  if (!error && e.end_kind == ending::kTimedOut) error = "request timed out";
  // A delivered invocation with failed feedback and no error of its own keeps the message
  // apply_feedback stored. In the other cases the event decides, and an event without an error
  // clears the old text.
  if (error || !(e.end_kind == ending::kDelivered && failed_feedback)) invocation.error = std::move(error);

  const std::uint64_t elapsed_ms = e.elapsed.whole_millis();
  // The sum stops at UINT64_MAX instead of wrapping to a small time that would make the agent look
  // long idle. It must be computed before the invocation is moved away below.
  agent->second.activity =
      invocation.started_at_ms > UINT64_MAX - elapsed_ms ? UINT64_MAX : invocation.started_at_ms + elapsed_ms;
  finish_invocation(agent_key, std::move(invocation));
}

}  // namespace wexo::tui
