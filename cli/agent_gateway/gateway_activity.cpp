/*
 * Translates the relay client's activity events into monitor events for the terminal UI and passes
 * capture losses and cancellations on to the capture corpus. The observer is the entry point: for
 * one activity it informs the corpus, builds the events through a visitor, queues them, and then
 * serves the completion callback and the status file. Provider error texts are redacted during
 * translation, before they reach the queue. A separate function turns a deployment's runtime
 * agents into route inventory entries.
 */
#include "cli/agent_gateway/gateway_activity.hpp"

#include <algorithm>

#include "cli/monitor/stage_events.hpp"
#include "cli/monitor/trace_observation.hpp"
#include "common/text/unicode.hpp"
#include "gateway/telemetry/provider_error_redaction.hpp"

namespace wexo::cli {
namespace {

using gateway::GatewayStatusEvent;

// An absent error stays absent, so the UI can still tell "no error" from an error whose text was
// redacted.
std::optional<std::string> redacted(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return telemetry::redact_provider_error(*error);
}

// A degraded relay counts as connected on the screen; the difference then shows just in the
// notice's text. The return after the switch covers a value outside the enumerators, which is
// shown as needing attention.
MonitorLinkState notice_state(gateway::RelayStatus status) {
  switch (status) {
    case gateway::RelayStatus::connected:
    case gateway::RelayStatus::degraded: return MonitorLinkState::Connected;
    case gateway::RelayStatus::reconnecting: return MonitorLinkState::Attention;
    case gateway::RelayStatus::authorization_required: return MonitorLinkState::Waiting;
  }
  return MonitorLinkState::Attention;
}

MonitorEvent provider_stage_event(const Uuid& invocation_id, const telemetry::TraceProviderStage& stage) {
  return monitor_stage_event(invocation_id, stage);
}

// The delivery's error comes from the provider: the screen gets it redacted.
MonitorEvent delivery_stage_event(const Uuid& invocation_id, const telemetry::TraceDelivery& delivery) {
  // Held as a Stage rather than a MonitorEvent so that the unredacted error copied from the
  // delivery can be overwritten before the event leaves this function.
  MonitorEvent::Stage out = monitor_stage_event(invocation_id, delivery);
  out.error = redacted(delivery.error);
  return out;
}

// One overload per kind of activity, appending to the caller's vector. std::visit needs a call
// that fits every alternative, so a new activity kind without an overload does not compile.
struct Translate {
  std::vector<MonitorEvent>& out;

  void operator()(const gateway::RelayStatusEvent& notice) const {
    // An empty message becomes no detail instead of an empty one.
    std::optional<std::string> detail;
    if (!notice.message.empty()) detail = notice.message;
    out.emplace_back(MonitorEvent::Connection{std::move(detail), notice_state(notice.state)});
  }
  void operator()(const gateway::InvocationStartedNotice& started) const {
    out.emplace_back(MonitorEvent::InvocationStarted{.route_agent_id = started.binding_id.to_string(),
                                                     .agent_name = started.agent_name,
                                                     .agent_id = started.agent_id,
                                                     .capability = started.capability,
                                                     .provider_key = started.provider_key,
                                                     .model = started.model.value_or("unknown"),
                                                     .invocation_id = started.request_id,
                                                     .started_at_ms = started.started_at_ms});
    // Sent even when the start carries no input, with JSON null in its place, so a start gives two
    // events in either case.
    out.emplace_back(MonitorEvent::InvocationInput{started.input ? *started.input : Json(nullptr), started.request_id});
  }
  void operator()(const gateway::InvocationActivityNotice& activity) const {
    // Activity of another kind than these two adds no event.
    if (const auto* stage = std::get_if<telemetry::TraceProviderStage>(&activity.event)) {
      out.push_back(provider_stage_event(activity.request_id, *stage));
    } else if (const auto* delivery = std::get_if<telemetry::TraceDelivery>(&activity.event)) {
      out.push_back(delivery_stage_event(activity.request_id, *delivery));
    }
  }
  void operator()(const gateway::InvocationDeliveryNotice& finished) const {
    // The closing delivery goes before InvocationFinished, so the UI gets the last stage while the
    // invocation is still open.
    if (finished.delivery) out.push_back(delivery_stage_event(finished.request_id, *finished.delivery));
    out.emplace_back(MonitorEvent::InvocationFinished{
        redacted(finished.error), MonitorDuration::from_millis(finished.ended_offset_ms), finished.request_id,
        static_cast<std::uint8_t>(finished.outcome)});
  }
  void operator()(const gateway::CaptureDroppedNotice& dropped) const {
    out.emplace_back(MonitorEvent::CaptureDropped{dropped.request_id});
  }
  void operator()(const gateway::InvocationCancelledNotice& cancelled) const {
    out.emplace_back(MonitorEvent::InvocationCancelled{cancelled.request_id});
  }
  void operator()(const gateway::ApplicationFeedbackNotice& notice) const {
    const telemetry::ApplicationFeedbackPayload& payload = notice.payload;
    out.emplace_back(MonitorEvent::Feedback{
        payload.feedback.message, payload.feedback.path, MonitorDuration::from_millis(payload.start_offset_ms),
        MonitorDuration::from_millis(payload.end_offset_ms), payload.request_id, payload.observation_id,
        static_cast<std::uint8_t>(payload.feedback.event), static_cast<std::uint8_t>(payload.feedback.outcome)});
  }
};

// A null corpus turns this into a no-op; activities other than a dropped capture or a cancellation
// leave the corpus untouched.
void inform_corpus(CaptureCorpus* corpus, const GatewayStatusEvent& activity) {
  if (corpus == nullptr) return;
  if (const auto* dropped = std::get_if<gateway::CaptureDroppedNotice>(&activity)) {
    corpus->record_dropped(dropped->capture_context, dropped->request_id, dropped->binding_id.to_string(),
                           dropped->capability, dropped->provider_key);
  } else if (const auto* cancelled = std::get_if<gateway::InvocationCancelledNotice>(&activity)) {
    corpus->cancel_pending(cancelled->capture_context, cancelled->request_id);
  }
}

}  // namespace

std::vector<MonitorEvent> gateway_activity_events(const GatewayStatusEvent& activity) {
  std::vector<MonitorEvent> out;
  std::visit(Translate{out}, activity);
  return out;
}

gateway::StatusObserverRef gateway_activity_observer(GatewayActivityEnvironment environment) {
  // The lambda owns the environment, so the corpus, queue sender and status file stay alive as
  // long as the observer does.
  return std::make_shared<const gateway::GatewayStatusObserver>(
      [environment = std::move(environment)](const GatewayStatusEvent& activity) {
        inform_corpus(environment.capture_corpus.get(), activity);
        std::vector<MonitorEvent> events = gateway_activity_events(activity);
        if (environment.events) {
          // The result of the push is ignored: an event that the queue does not take is lost, and
          // the remaining ones are still tried.
          for (MonitorEvent& event : events) (void)environment.events->push(std::move(event));
        }
        // Runs after the push, so the InvocationFinished event has already been offered to the
        // queue when the callback is called.
        if (environment.on_finished && std::holds_alternative<gateway::InvocationDeliveryNotice>(activity)) {
          environment.on_finished();
        }
        if (const auto* status = std::get_if<gateway::RelayStatusEvent>(&activity); status && environment.status_file) {
          environment.status_file->record(status->state, status->message);
        }
      });
}

std::vector<RouteInventoryEntry> monitor_agents_from_runtime_agents(const control::RuntimeDeploymentAgents& entry) {
  const std::string prefix = entry.project_slug + "/" + entry.deployment;
  std::vector<RouteInventoryEntry> out;
  out.reserve(entry.agents.size());
  for (const control::RuntimeProjectAgent& agent : entry.agents) {
    std::vector<std::string> capabilities = agent.capabilities;
    std::sort(capabilities.begin(), capabilities.end());
    // std::unique removes adjacent duplicates, hence the sort before it: {"b", "a", "b"} becomes
    // {"a", "b", "b"} and then {"a", "b"}.
    capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
    // The blank test trims, but a name that passes it is used as it stands, with any outer spaces.
    out.push_back(RouteInventoryEntry{agent.id.to_string(),
                                      trim_whitespace(agent.name).empty() ? agent.slug : agent.name, prefix,
                                      std::move(capabilities), agent.slug});
  }
  return out;
}

}  // namespace wexo::cli
