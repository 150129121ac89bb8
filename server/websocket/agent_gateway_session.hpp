#pragma once
// The Server's side of one Agent Gateway connection: the challenge, the hello and its machine proof,
// the machine row, the authentication (or the pairing notice), the session row, the provider sync,
// the registry entry and the welcome; then the live loop, and at the end the disconnect row and the
// monitor. Nothing is written before the machine proof holds; the gateway is welcomed only once its
// row, its providers and its registry entry are in place.
//
//   router.get("/v1/agent-gateway/connect", agent_gateway_route(&run_agent_gateway_session));

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/websocket/agent_gateway_connect.hpp"
#include "server/websocket/gateway_socket.hpp"

namespace wexo::server {

// How long a gateway has, from the challenge, to send its hello.
inline constexpr std::chrono::seconds GATEWAY_HELLO_TIMEOUT{5};
// `retryAfterMs` of the pairing notice.
inline constexpr std::uint64_t PAIRING_RETRY_AFTER_MS = 2000;

// The clock's wall time in ms since the Unix epoch; "system clock is before the Unix epoch" earlier.
Result<std::uint64_t, std::string> server_now_ms(const async::Clock& clock);

// True when `metadata` is an object whose "features" array holds a string equal to `feature`.
bool metadata_has_feature(const Json& metadata, std::string_view feature);

// "/pair?request=<id>" resolved against the Server's address when it is an absolute URL (the path
// replaces the address's path); the bare path without one, or when it does not parse.
std::string pairing_approval_url(const std::optional<std::string>& server_address, const Uuid& request_id);

// One connection's session on the system clock.
asio::awaitable<Result<void, std::string>> run_agent_gateway_session(net::WebSocket& socket,
                                                                     GatewaySocketContext context);

// The session on `clock` (the hello timeout, the proof window and the heartbeats); the clock must
// outlive every session.
GatewaySessionFn agent_gateway_session_on(async::Clock& clock);

}  // namespace wexo::server
