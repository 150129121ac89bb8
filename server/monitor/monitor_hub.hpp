#pragma once
// The Server's monitor events: one broadcast to every monitor client, and the map of the gateways
// connected now (what a new client's snapshot shows). Copies share both.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/broadcast.hpp"
#include "gateway/control/monitor_events.hpp"

namespace wexo::server {

class MonitorHub {
 public:
  // The broadcast keeps monitor_event_capacity(queue_capacity) events.
  explicit MonitorHub(std::size_t queue_capacity);

  // The next power of two not below `queue_capacity`, and at least 64.
  static std::size_t monitor_event_capacity(std::size_t queue_capacity);

  std::size_t event_capacity() const;
  // A receiver of the events published from now on.
  async::Broadcast<control::ServerMonitorEvent>::Receiver subscribe() const;
  // Records gatewayConnected (the gateway's agents, replacing earlier ones) and gatewayDisconnected
  // (the gateway leaves) in the map of connected gateways, then broadcasts the event when anyone
  // listens. Never fails.
  void publish(control::ServerMonitorEvent event) const;
  // The agents of a connected gateway; none when the map does not hold it.
  std::optional<std::vector<protocol::AgentDescriptor>> connected_agents(const std::string& gateway_id) const;
  // How many gateways the map holds.
  std::size_t connected_gateway_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wexo::server
