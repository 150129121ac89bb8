#pragma once
// What the Agent Gateway's relay client reports while it serves invocations, turned into the
// terminal UI's monitor events, with the capture corpus kept informed; and the Server's runtime
// agents of one deployment as the UI's route inventory.
//
//   config.observer = gateway_activity_observer({shared.capture_corpus, events, nullptr});
//
// The observer is called from any task of the relay client; the queue and the corpus lock
// themselves, so it takes no lock of its own. Without a queue the events are built and discarded,
// and the corpus calls and the completion callback still happen.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cli/agent_gateway/gateway_status_file.hpp"
#include "cli/monitor/capture_corpus.hpp"
#include "cli/monitor/monitor_event.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "gateway/control/runtime_config_records.hpp"
#include "gateway/relay/status_observer.hpp"

namespace wexo::cli {

struct GatewayActivityEnvironment {
  std::shared_ptr<CaptureCorpus> capture_corpus;
  std::optional<MonitorEventQueue::Sender> events;  // none in the headless roles
  std::function<void()> on_finished;                // after every finished invocation, when set
  std::shared_ptr<GatewayStatusFile> status_file;   // gets every connection notice, when set
};

// The monitor events of one activity event, in the order they are queued:
// - a connection notice: Connection with its text (none when empty); the state from its level:
//   connected 0 and degraded 3 give Connected, reconnecting 1 Attention, authorization required 2
//   Waiting;
// - an invocation start: InvocationStarted (its model, else "unknown"; the binding id as route
//   agent id), then InvocationInput with its input;
// - a provider stage: Stage with the runtime's stage number plus one, the text copied; a delivery
//   record: Stage 8, status plus one, the error redacted;
// - an invocation end: its closing delivery record as Stage 8 (status plus one, error redacted, no
//   token counts), then InvocationFinished with the end kind, the elapsed time and the redacted error;
// - a capture the queue could not take: CaptureDropped; a cancellation: InvocationCancelled;
// - application feedback: Feedback.
std::vector<MonitorEvent> gateway_activity_events(const gateway::GatewayStatusEvent& activity);

// The callback: first the corpus (record_dropped for a dropped capture, cancel_pending for a
// cancellation), then gateway_activity_events pushed (whatever a full queue hands back is dropped),
// then `on_finished` after an invocation end, and a connection notice to the status file.
gateway::StatusObserverRef gateway_activity_observer(GatewayActivityEnvironment environment);

// One entry per agent, in order: its id as text, its name (its slug when the name is blank), the
// key prefix "<projectSlug>/<deployment>", its capabilities in byte order without duplicates, its
// slug as model.
std::vector<RouteInventoryEntry> monitor_agents_from_runtime_agents(const control::RuntimeDeploymentAgents& entry);

}  // namespace wexo::cli
