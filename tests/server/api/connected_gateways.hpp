#pragma once
// Gateway sessions for in-process tests of what the Server tells connected gateways: a live session
// is a plain outbound queue registered in the relay registry, and the test reads that queue.

#include <string>
#include <utility>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/uuid.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/relay/relay_session.hpp"

namespace wexo::testing {

// Registers a live session of `gateway_id` whose outbound queue is `outbound`.
inline asio::awaitable<bool> register_gateway_session(server::RelayRegistry relay, std::string gateway_id,
                                                      server::GatewayOutbound outbound) {
  server::RelaySession session{Uuid::new_v4(), Uuid::new_v4(), std::move(outbound)};
  auto registering = relay.register_session(std::move(gateway_id), std::move(session));
  co_await std::move(registering);
  co_return true;
}

// The deployment ids of every "runtime.config.changed" event queued, in queue order; other messages
// are left out.
inline std::vector<std::vector<Uuid>> config_changed_events(server::GatewayOutboundQueue& queue) {
  std::vector<std::vector<Uuid>> out;
  while (auto message = queue.try_receive()) {
    if (auto* changed = message->get_if<protocol::AgentGatewayMessage::RuntimeConfigChanged>()) {
      out.push_back(changed->payload.deployment_ids);
    }
  }
  return out;
}

}  // namespace wexo::testing
