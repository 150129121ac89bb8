#pragma once
// PendingRelayGuard: owned by a relay dispatch from the moment its "agent.invoke" was queued. While
// armed, the request may still run on the gateway: withdrawing it (cancel(), or dropping the guard,
// which does the same in a background task) removes the pending relay and queues "agent.cancel".
// An answer disarms it first, so no cancel follows an answer.

#include <cstdint>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/awaitable.hpp"
#include "common/uuid.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "server/relay/relay_registry.hpp"

namespace wexo::server {

// Offers "agent.cancel" to `outbound`. Queued: done; closed: dropped; full: a task on `executor`
// waits for room (dropped if the queue closes first), so a cancel is never lost to a full queue.
void send_agent_cancel(const boost::asio::any_io_executor& executor, GatewayOutbound outbound, Uuid request_id,
                       std::uint64_t channel_id);

class PendingRelayGuard {
 public:
  PendingRelayGuard(boost::asio::any_io_executor executor, RelayRegistry registry, GatewayOutbound outbound,
                    Uuid request_id, std::uint64_t channel_id);
  PendingRelayGuard(PendingRelayGuard&& other) noexcept;
  PendingRelayGuard& operator=(PendingRelayGuard&&) = delete;
  PendingRelayGuard(const PendingRelayGuard&) = delete;
  ~PendingRelayGuard();

  bool armed() const { return armed_; }
  // An answer came: nothing to withdraw.
  void disarm() { armed_ = false; }
  // Withdraws the relay once: remove the pending entry, then queue "agent.cancel".
  asio::awaitable<void> cancel();

 private:
  boost::asio::any_io_executor executor_;
  RelayRegistry registry_;
  GatewayOutbound outbound_;
  Uuid request_id_;
  std::uint64_t channel_id_;
  bool armed_ = true;
};

}  // namespace wexo::server
