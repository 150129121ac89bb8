#include "server/monitor/monitor_hub.hpp"

#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace wexo::server {

struct MonitorHub::Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity), events(capacity) {}
  const std::size_t capacity;
  async::Broadcast<control::ServerMonitorEvent> events;
  mutable std::mutex mutex;  // guards `gateways`
  std::map<std::string, std::vector<protocol::AgentDescriptor>> gateways;
};

std::size_t MonitorHub::monitor_event_capacity(std::size_t queue_capacity) {
  return std::bit_ceil(std::max<std::size_t>(queue_capacity, 64));
}

MonitorHub::MonitorHub(std::size_t queue_capacity)
    : shared_(std::make_shared<Shared>(monitor_event_capacity(queue_capacity))) {}

std::size_t MonitorHub::event_capacity() const { return shared_->capacity; }

async::Broadcast<control::ServerMonitorEvent>::Receiver MonitorHub::subscribe() const {
  return shared_->events.subscribe();
}

void MonitorHub::publish(control::ServerMonitorEvent event) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (const auto* connected = std::get_if<control::MonitorGatewayConnected>(&event)) {
      shared_->gateways.insert_or_assign(connected->gateway_id, connected->agents);
    } else if (const auto* disconnected = std::get_if<control::MonitorGatewayDisconnected>(&event)) {
      shared_->gateways.erase(disconnected->gateway_id);
    }
  }
  if (shared_->events.receiver_count() > 0) shared_->events.send(std::move(event));
}

std::optional<std::vector<protocol::AgentDescriptor>> MonitorHub::connected_agents(const std::string& gateway_id) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->gateways.find(gateway_id);
  if (found == shared_->gateways.end()) return std::nullopt;
  return found->second;
}

std::size_t MonitorHub::connected_gateway_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->gateways.size();
}

}  // namespace wexo::server
