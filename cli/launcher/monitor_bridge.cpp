/*
 * Turns Server monitor events and the local gateway's events into screen events on one queue.
 * forward_from receives from a broadcast and passes each event through a ServerMonitorBridge that
 * it owns, so the agent and invocation maps belong to one task and need no lock. Agent events
 * change the agent map and resend the full list; telemetry reads that map for display names and
 * keeps a local id per open trace. The gateway queue skips the bridge, because its events already
 * have the screen's form.
 */
#include "cli/launcher/monitor_bridge.hpp"

#include "cli/monitor/monitor_records.hpp"
#include "cli/monitor/stage_events.hpp"
#include "cli/monitor/trace_observation.hpp"

namespace wexo::cli {
namespace {

// Prefixing the gateway id keeps equal agent ids of two gateways apart: agent "a" on gateway "g1"
// becomes "g1/a". telemetry builds the same form to find an agent's name, so both must change
// together.
std::vector<MonitorAgent> gateway_agents(const std::string& gateway_id,
                                         const std::vector<protocol::AgentDescriptor>& descriptors) {
  std::vector<MonitorAgent> out;
  for (const protocol::AgentDescriptor& descriptor : descriptors) {
    for (MonitorAgent& agent : monitor_agents_from_descriptor(descriptor)) {
      agent.agent_id = gateway_id + "/" + agent.agent_id;
      out.push_back(std::move(agent));
    }
  }
  return out;
}

MonitorEvent stage_event(const Uuid& invocation_id, const telemetry::TraceProviderStage& stage) {
  return monitor_stage_event(invocation_id, stage);
}

MonitorEvent stage_event(const Uuid& invocation_id, const telemetry::TraceDelivery& delivery) {
  return monitor_stage_event(invocation_id, delivery);
}

void push_all(const MonitorEventQueue::Sender& screen, std::vector<MonitorEvent> events) {
  for (MonitorEvent& event : events) (void)screen.push(std::move(event));
}

// The bridge lives in the coroutine frame, so its state lasts as long as the subscription.
// `received` stays alive until translate has returned, which keeps the pointer from `unwrap`
// valid; a null pointer skips the event.
template <class Receiver, class Unwrap>
asio::awaitable<void> forward_from(Receiver events, MonitorEventQueue::Sender screen, Unwrap unwrap) {
  ServerMonitorBridge bridge;
  for (;;) {
    auto received = co_await events.receive();
    if (!received) {
      // Lagging loses events but leaves the subscription usable, so the loop goes on with the same
      // bridge state; any other error ends the task.
      if (received.error().kind == async::BroadcastError::Kind::lagged) {
        (void)screen.push(MonitorEvent::Dropped{received.error().missed});
        continue;
      }
      co_return;  // closed
    }
    const control::ServerMonitorEvent* event = unwrap(*received);
    if (event != nullptr) push_all(screen, bridge.translate(*event));
  }
}

}  // namespace

// Builds the complete list from agents_ rather than a change to it. With no gateways left it still
// yields an Agents event, with an empty list. The order between gateways follows the hash map and
// is not fixed.
std::vector<MonitorEvent> ServerMonitorBridge::agents_event() const {
  std::vector<MonitorAgent> all;
  for (const auto& [gateway_id, agents] : agents_) all.insert(all.end(), agents.begin(), agents.end());
  std::vector<MonitorEvent> out;
  out.emplace_back(MonitorEvent::Agents{std::move(all)});
  return out;
}

std::vector<MonitorEvent> ServerMonitorBridge::translate(const control::ServerMonitorEvent& event) {
  if (const auto* snapshot = std::get_if<control::MonitorSnapshot>(&event)) {
    // A snapshot is the whole truth about connected gateways, so entries it does not name must go.
    agents_.clear();
    for (const control::GatewayMonitorSnapshot& gateway : snapshot->gateways) {
      agents_.insert_or_assign(gateway.gateway_id, gateway_agents(gateway.gateway_id, gateway.agents));
    }
    return agents_event();
  }
  if (const auto* connected = std::get_if<control::MonitorGatewayConnected>(&event)) {
    agents_.insert_or_assign(connected->gateway_id, gateway_agents(connected->gateway_id, connected->agents));
    std::vector<MonitorEvent> out = agents_event();
    out.emplace_back(MonitorEvent::Connection{std::nullopt, MonitorLinkState::Connected});
    return out;
  }
  if (const auto* disconnected = std::get_if<control::MonitorGatewayDisconnected>(&event)) {
    // Erased before the list and the link state are built, since both read agents_. With g1 and g2
    // connected, losing g1 leaves the link Connected; losing g2 as well empties the map and gives
    // Attention.
    agents_.erase(disconnected->gateway_id);
    std::vector<MonitorEvent> out = agents_event();
    out.emplace_back(
        MonitorEvent::Connection{"Device Gateway " + disconnected->gateway_id + " disconnected",
                                 agents_.empty() ? MonitorLinkState::Attention : MonitorLinkState::Connected});
    return out;
  }
  if (const auto* enrolled = std::get_if<control::MonitorGatewayEnrolled>(&event)) {
    std::vector<MonitorEvent> out;
    out.emplace_back(MonitorEvent::DevicePaired{enrolled->enrollment_id});
    return out;
  }
  // The last alternative is taken without a test: std::get throws if the variant holds another
  // one, so a new event type needs its own branch above.
  return telemetry(std::get<control::MonitorRuntimeTelemetry>(event));
}

std::vector<MonitorEvent> ServerMonitorBridge::telemetry(const control::MonitorRuntimeTelemetry& event) {
  const telemetry::RuntimeTelemetryBatch& batch = event.batch;
  // The NUL separator keeps pairs distinct that plain joining would merge, such as "a" with "bc"
  // and "ab" with "c".
  std::string key = event.gateway_id;
  key.push_back('\0');
  key += batch.trace_id;
  // The first batch seen for a trace creates its id, whether or not that batch holds a start
  // record; later batches reuse it, so their events land on the same invocation.
  auto found = invocations_.find(key);
  if (found == invocations_.end()) found = invocations_.emplace(key, Uuid::new_v4()).first;
  const Uuid invocation_id = found->second;

  const std::string composite = event.gateway_id + "/" + batch.agent_id;
  // The raw agent id stays as the display name when the gateway or the agent is not in the map.
  std::string display = batch.agent_id;
  if (auto agents = agents_.find(event.gateway_id); agents != agents_.end()) {
    for (const MonitorAgent& agent : agents->second) {
      if (agent.agent_id == composite) {
        display = agent.agent_name;
        break;
      }
    }
  }

  std::vector<MonitorEvent> out;
  out.emplace_back(MonitorEvent::ProjectContext{batch.project_id, batch.deployment_id.to_string()});
  if (batch.dropped_events > 0) out.emplace_back(MonitorEvent::Dropped{batch.dropped_events});
  if (auto io = trace_io_event(invocation_id, MonitorInvocation{batch.root_input_summary, batch.root_output_summary})) {
    out.emplace_back(std::move(*io));
  }
  // Records keep their batch order; kinds other than these three are skipped.
  for (const telemetry::TraceTelemetry& record : batch.events) {
    if (const auto* started = std::get_if<telemetry::TraceInvocationStarted>(&record)) {
      out.emplace_back(MonitorEvent::InvocationStarted{.route_agent_id = composite,
                                                       .agent_name = display,
                                                       .agent_id = batch.agent_id,
                                                       .capability = started->capability,
                                                       .provider_key = started->provider_key,
                                                       .model = started->model.value_or(started->provider_key),
                                                       .invocation_id = invocation_id,
                                                       .started_at_ms = batch.started_at_ms});
    } else if (const auto* stage = std::get_if<telemetry::TraceProviderStage>(&record)) {
      out.push_back(stage_event(invocation_id, *stage));
    } else if (const auto* delivery = std::get_if<telemetry::TraceDelivery>(&record)) {
      out.push_back(stage_event(invocation_id, *delivery));
    }
  }
  if (batch.host_metrics) {
    out.emplace_back(MonitorEvent::HostMetrics{batch.host_metrics->process_rss_bytes,
                                               batch.host_metrics->total_memory_bytes, invocation_id});
  }
  if (batch.terminal) {
    using Status = telemetry::RuntimeTelemetryTerminalStatus;
    if (batch.terminal->status == Status::cancelled) {
      out.emplace_back(MonitorEvent::InvocationCancelled{invocation_id});
    } else {
      // Cancellation was handled above, so every remaining status except completed gives exit
      // value 1.
      const bool failed = batch.terminal->status != Status::completed;
      out.emplace_back(MonitorEvent::InvocationFinished{batch.terminal->error,
                                                        MonitorDuration::from_millis(batch.terminal->duration_ms),
                                                        invocation_id, static_cast<std::uint8_t>(failed ? 1 : 0)});
    }
    // Done last, after all events of this batch took the id. A later batch with the same trace id
    // would start a new invocation.
    invocations_.erase(key);
  }
  return out;
}

asio::awaitable<void> forward_server_monitor_events(server::MonitorReceiver events, MonitorEventQueue::Sender screen) {
  return forward_from(std::move(events), std::move(screen),
                      [](const server::MonitorEventRef& event) { return event.get(); });
}

// The lambda takes the event by reference and returns its address, so the pointer refers to the
// event held in forward_from. Taking it by value would leave the pointer dangling.
asio::awaitable<void> forward_server_monitor_events(ServerMonitorEvents::Receiver events,
                                                    MonitorEventQueue::Sender screen) {
  return forward_from(std::move(events), std::move(screen),
                      [](const control::ServerMonitorEvent& event) { return &event; });
}

asio::awaitable<void> forward_gateway_events(MonitorEventQueue::Receiver gateway, MonitorEventQueue::Sender screen) {
  for (;;) {
    std::optional<MonitorEvent> event = co_await gateway.recv();
    if (!event) co_return;
    // The Server's events supply the agent list with prefixed ids; letting the gateway's own
    // snapshot through would put a second, competing list on the screen.
    if (event->is<MonitorEvent::Agents>()) continue;
    (void)screen.push(std::move(*event));
  }
}

}  // namespace wexo::cli
