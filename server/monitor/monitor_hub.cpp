/*
 * Remembers the latest connected event of each gateway and hands published events to the
 * subscribers. Publishing updates the map first and broadcasts second, so a client that subscribes
 * and then takes a snapshot misses no gateway change, though it may see one twice. The map and the
 * broadcast point at the same immutable event objects. The mutex is held just for map access, not
 * while sending or copying agent lists.
 */
#include "server/monitor/monitor_hub.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wexo::server {

struct MonitorHub::Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity), events(capacity) {}
  const std::size_t capacity;
  async::Broadcast<MonitorEventRef> events;
  mutable std::mutex mutex;  // guards `gateways`
  // Each connected gateway's latest gatewayConnected event: its agents, shared with the broadcast.
  // A std::map of std::string keeps the ids in byte order.
  std::map<std::string, MonitorEventRef> gateways;
};

std::size_t MonitorHub::monitor_event_capacity(std::size_t queue_capacity) {
  // Asking for 10 gives 64, 100 gives 128, and 128 stays 128.
  return std::bit_ceil(std::max<std::size_t>(queue_capacity, 64));
}

MonitorHub::MonitorHub(std::size_t queue_capacity)
    : shared_(std::make_shared<Shared>(monitor_event_capacity(queue_capacity))) {}

std::size_t MonitorHub::event_capacity() const { return shared_->capacity; }

MonitorReceiver MonitorHub::subscribe() const { return shared_->events.subscribe(); }

void MonitorHub::publish(control::ServerMonitorEvent event) const {
  auto shared_event = std::make_shared<const control::ServerMonitorEvent>(std::move(event));
  {
    std::lock_guard lock(shared_->mutex);
    // Other event types leave the map as it is and are only broadcast.
    if (const auto* connected = std::get_if<control::MonitorGatewayConnected>(shared_event.get())) {
      shared_->gateways.insert_or_assign(connected->gateway_id, shared_event);
    } else if (const auto* disconnected = std::get_if<control::MonitorGatewayDisconnected>(shared_event.get())) {
      // Erasing an id the map does not hold does nothing, so a repeated disconnect is harmless.
      shared_->gateways.erase(disconnected->gateway_id);
    }
  }
  // Sent after the lock is released. Without receivers the event is not queued, but the map has
  // already recorded it for later snapshots.
  if (shared_->events.receiver_count() > 0) shared_->events.send(std::move(shared_event));
}

control::MonitorSnapshot MonitorHub::snapshot() const {
  // Only the event pointers are taken under the lock; the agent lists are copied after it.
  std::vector<MonitorEventRef> connected;
  {
    std::lock_guard lock(shared_->mutex);
    connected.reserve(shared_->gateways.size());
    for (const auto& entry : shared_->gateways) connected.push_back(entry.second);
  }
  control::MonitorSnapshot snapshot;
  snapshot.gateways.reserve(connected.size());
  for (const auto& event : connected) {
    // This std::get cannot throw: publish puts only MonitorGatewayConnected events in the map.
    const auto& gateway = std::get<control::MonitorGatewayConnected>(*event);
    snapshot.gateways.push_back(control::GatewayMonitorSnapshot{gateway.gateway_id, gateway.agents});
  }
  return snapshot;
}

std::optional<std::vector<protocol::AgentDescriptor>> MonitorHub::connected_agents(
    const std::string& gateway_id) const {
  MonitorEventRef event;
  {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->gateways.find(gateway_id);
    if (found == shared_->gateways.end()) return std::nullopt;
    // The copied pointer keeps the event alive if the gateway disconnects once the lock is gone.
    event = found->second;
  }
  return std::get<control::MonitorGatewayConnected>(*event).agents;
}

std::size_t MonitorHub::connected_gateway_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->gateways.size();
}

}  // namespace wexo::server
