#pragma once
// The tasks that fill the terminal UI's screen event queue from other sources: the Server's
// monitor events (from the local MonitorHub, or from a remote Server through the monitor client),
// and the local Agent Gateway's own event queue.
//
//   co_spawn(executor, forward_server_monitor_events(state.monitor.subscribe(), screen), detached);
//   co_spawn(executor, forward_gateway_events(std::move(gateway_rx), screen), detached);
//
// The agent list on the screen comes only from the Server's monitor events: the gateway's own
// agent snapshots are left out. Both tasks end when their source ends, or when they are aborted.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/launcher/monitor_client.hpp"
#include "cli/monitor/monitor_event.hpp"
#include "cli/monitor/monitor_event_queue.hpp"
#include "cli/monitor/seeded_hash.hpp"
#include "common/async/awaitable.hpp"
#include "gateway/control/monitor_events.hpp"
#include "server/monitor/monitor_hub.hpp"

namespace wexo::cli {

// The conversion of one bridge task: the agents of each connected gateway, and a local invocation
// id for each (gateway id, trace id) until the batch that ends it. Both maps hash with the task's
// own seed.
class ServerMonitorBridge {
 public:
  // The screen events of one Server monitor event, in the order they are pushed:
  // - snapshot: the map refilled (a later entry of a gateway replaces an earlier one), Agents;
  // - gatewayConnected: the gateway's agents replaced, Agents, Connection (connected);
  // - gatewayDisconnected: the gateway removed, Agents, Connection "Device Gateway <id>
  //   disconnected", connected while another gateway is left, else Attention;
  // - gatewayEnrolled: DevicePaired;
  // - runtimeTelemetry: ProjectContext (project id, deployment id), Dropped when events were
  //   dropped, InvocationIo with the root summaries when there are any, InvocationStarted and Stage
  //   for the batch's records, HostMetrics, and InvocationCancelled or InvocationFinished for its
  //   terminal record (which ends the local invocation id).
  // Agent entries carry "<gateway id>/<agent id>" as their id.
  std::vector<MonitorEvent> translate(const control::ServerMonitorEvent& event);

  std::size_t open_invocations() const { return invocations_.size(); }

 private:
  std::vector<MonitorEvent> agents_event() const;
  std::vector<MonitorEvent> telemetry(const control::MonitorRuntimeTelemetry& event);

  std::unordered_map<std::string, std::vector<MonitorAgent>, SeededHash, std::equal_to<>> agents_;
  std::unordered_map<std::string, Uuid, SeededHash, std::equal_to<>> invocations_;  // gateway id, NUL, trace id
};

// Pushes the screen events of every Server monitor event into `screen`, one event after the
// other; a lag report becomes Dropped with the count missed. Ends when the source is closed.
asio::awaitable<void> forward_server_monitor_events(server::MonitorReceiver events, MonitorEventQueue::Sender screen);
asio::awaitable<void> forward_server_monitor_events(ServerMonitorEvents::Receiver events,
                                                    MonitorEventQueue::Sender screen);

// Moves every event of the gateway event queue (Dropped included) into `screen`, except agent
// snapshots. Ends when the gateway queue is closed and drained.
asio::awaitable<void> forward_gateway_events(MonitorEventQueue::Receiver gateway, MonitorEventQueue::Sender screen);

}  // namespace wexo::cli
