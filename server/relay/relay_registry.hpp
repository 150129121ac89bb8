#pragma once
// The registry of connected Agent Gateway sessions (by gateway id) and of relayed requests waiting
// for their answer (by request id). Both maps sit behind one asynchronous lock, held only for a
// lookup or a change, never while waiting on a socket. Copies share the same maps.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/async/channel.hpp"
#include "common/uuid.hpp"
#include "gateway/protocol/gateway_message.hpp"

namespace wexo::server {

// The queue of messages the Server sends down one gateway session.
using GatewayOutbound = async::Channel<protocol::AgentGatewayMessage>;

class RelayRegistry {
 public:
  // `queue_capacity`: the capacity of every session's outbound queue (the settings' 8 to 4,096).
  explicit RelayRegistry(std::size_t queue_capacity);

  std::size_t queue_capacity() const;

  // Makes `outbound` the session of `gateway_id`, replacing an earlier one.
  asio::awaitable<void> register_session(std::string gateway_id, GatewayOutbound outbound) const;

  // How many gateways have a live session (one per gateway id).
  asio::awaitable<std::size_t> connected_gateway_count() const;

  // Offers the gateway's live session a "runtime.config.changed" event naming `deployment_ids`,
  // without waiting: no session, or a full or closed queue, drops it. Never fails.
  asio::awaitable<void> notify_runtime_config_changed(std::string gateway_id, std::vector<Uuid> deployment_ids) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wexo::server
