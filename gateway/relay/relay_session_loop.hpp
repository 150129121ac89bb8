#pragma once
// The running half of a relay session: once the Server has accepted the gateway, the loop is the
// socket's only reader and writer until the connection ends. It answers heartbeats, takes in
// agent.invoke requests (each served by a task of its own, at most 64 at once), writes what those
// tasks queue, reacts to the Server's events and keeps the runtime configuration in sync every 30 s.

#include "common/net/websocket.hpp"
#include "gateway/control/control_client.hpp"
#include "gateway/relay/relay_session.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace wexo::gateway {

inline constexpr std::size_t INVOCATION_PERMITS = 64;
inline constexpr std::chrono::seconds RELAY_PERIODIC_INTERVAL{30};
inline constexpr std::chrono::seconds RELAY_SHUTDOWN_GRACE{1};
// Nothing received for this many heartbeat intervals: the Server is taken for gone.
inline constexpr int RELAY_SILENCE_INTERVALS = 3;

struct RelayLoopContext {
  net::WebSocket& socket;
  const RelaySessionConfig& config;
  GatewaySessionRecord& record;
  RelaySessionLinks& links;
  control::ControlClient control_client;
  Uuid session_id;                               // the welcome's
  std::chrono::milliseconds heartbeat_interval;  // the welcome's; zero: no read deadline
};

asio::awaitable<RelaySessionOutcome> run_relay_session_loop(RelayLoopContext context);

// "Runtime configuration sync is unavailable: " + the cleaned error.
std::string runtime_sync_unavailable_text(std::string_view error);

}  // namespace wexo::gateway
