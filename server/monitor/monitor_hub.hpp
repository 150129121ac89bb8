#pragma once
// The Server's monitor events: one broadcast to every monitor client, and the map of the gateways
// connected now (what a new client's snapshot shows). Copies share both.

#include <cstddef>
#include <memory>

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
  // How many gateways the map holds.
  std::size_t connected_gateway_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wexo::server
