#pragma once
// The gateway route: GET /v1/agent-gateway/connect accepts every well-formed WebSocket upgrade (the
// gateway proves itself inside the protocol) and runs a session function on the socket. When the
// session ends with an error text, that text is logged (warn, "agent gateway websocket closed with
// an error") and sent to the gateway as a "gateway.error" PROTOCOL_ERROR notice; in every case the
// socket is then closed with a close frame without status (after the error of a gateway that never
// authenticated, the reply is not waited for).
//
//   router.get("/v1/agent-gateway/connect", agent_gateway_route(&run_agent_gateway_session));

#include <functional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "common/net/websocket.hpp"
#include "common/result.hpp"
#include "server/router/handler.hpp"
#include "server/websocket/gateway_socket.hpp"

namespace wexo::server {

// One connection's session: success for an ordinary end, else the error text. The socket is lent
// for the session's whole life.
using GatewaySessionFn =
    std::function<asio::awaitable<Result<void, std::string>>(net::WebSocket&, GatewaySocketContext)>;

// The route handler: builds the context (audience from the settings, loopback from the peer) and
// accepts the upgrade with the gateway socket limits.
asio::awaitable<net::HttpResponse> agent_gateway_connect(AppState state, router::PeerAddress peer,
                                                         router::WebSocketRequest upgrade, GatewaySessionFn session);

// The route for the router's table.
router::RouteHandler agent_gateway_route(GatewaySessionFn session);

// The upgrade callback: runs the session, reports an error text as the PROTOCOL_ERROR notice, and
// closes the socket.
asio::awaitable<void> serve_agent_gateway_socket(net::WebSocket socket, GatewaySocketContext context,
                                                 GatewaySessionFn session);

}  // namespace wexo::server
