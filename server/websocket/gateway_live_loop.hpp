#pragma once
// The live part of a gateway session, from the moment its entry is in the relay registry: the turn
// loop (queued messages out, answers and activity in, heartbeats both ways, telemetry in) and the
// first end step, the withdrawal from the registry, which fails the relays still waiting on this
// connection at once. The opening (challenge, hello, rows, welcome) and the later end steps (the
// disconnect row, the monitor) are the caller's; the rows the loop touches go through its hooks.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"
#include "server/relay/relay_registry.hpp"
#include "server/state/gateway_session_slots.hpp"

namespace wexo::server {

// The features a gateway's hello listed that change what the loop accepts.
struct LiveSessionFeatures {
  bool embedded_live_monitor = false;  // "embedded-live-monitor-v1": runtime.telemetry accepted
  bool invocation_activity = false;    // "agent.invocation-activity.v1": agent.invocationActivity accepted
};

struct LiveSessionHooks {
  // Sets last_seen_at and status "connected" on the session row; an error is logged only.
  std::function<asio::awaitable<Result<void, std::string>>(Uuid session_id)> heartbeat_row;
  // Stores a runtime.telemetry batch (only called with embedded_live_monitor); a `stored` outcome
  // includes whatever the hook publishes.
  std::function<asio::awaitable<TelemetryIngestOutcome>(std::string gateway_id, Uuid session_id,
                                                        ::wexo::telemetry::RuntimeTelemetryBatch batch)>
      telemetry;
};

struct LiveSession {
  RelayRegistry registry;
  std::string gateway_id;
  Uuid connection_id;
  Uuid session_id;
  GatewayOutboundQueue queue;                     // the receiving side of the entry's outbound queue
  std::shared_ptr<SessionRevocation> revocation;  // the entry's
  LiveSessionFeatures features;
  std::chrono::milliseconds heartbeat_interval{15000};
  async::Clock* clock = nullptr;  // the system clock when null
};

struct LiveSessionEnd {
  std::optional<std::string> error;  // none: an ordinary end
  bool entry_removed = false;        // the registry entry was still this connection's
};

// Runs the loop until it stops, closes the outbound queue and unregisters this connection.
asio::awaitable<LiveSessionEnd> run_gateway_live_loop(net::WebSocket& socket, LiveSession session,
                                                      LiveSessionHooks hooks);

}  // namespace wexo::server
