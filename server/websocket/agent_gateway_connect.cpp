/*
 * Upgrades a gateway's HTTP request to a WebSocket and runs the given session on it until it ends.
 * The route handler builds the connection's context and hands the socket to a coroutine that owns
 * it, so that a failed session can still be logged, reported to the peer and closed.
 */
#include "server/websocket/agent_gateway_connect.hpp"

#include <memory>

#include "common/log/log.hpp"
#include "server/relay/relay_registry.hpp"

namespace wexo::server {

asio::awaitable<void> serve_agent_gateway_socket(net::WebSocket socket, GatewaySocketContext context,
                                                 GatewaySessionFn session) {
  Result<void, std::string> ended = unexpected(std::string("agent gateway session failed"));
  try {
    // The session borrows the socket but takes over the context; the socket is needed again below.
    auto running = session(socket, std::move(context));
    ended = co_await std::move(running);
  } catch (const std::exception& e) {
    // Kept as a result because co_await is not allowed inside a catch handler; the notice is sent
    // afterwards.
    ended = unexpected(std::string("agent gateway session failed: ") + e.what());
  }
  if (!ended) {
    log::get("wexo_server::websocket").warn("agent gateway websocket closed with an error error={}", ended.error());
    auto notice = gateway_error_event("PROTOCOL_ERROR", gateway_protocol_error_message(ended.error()));
    (void)co_await send_agent_gateway_message(socket, notice);
    // A peer that never authenticated is not waited for: the close goes out and the slot is freed.
    if (!socket.is_authenticated()) {
      (void)co_await socket.close_without_reply();
      co_return;
    }
  }
  (void)co_await socket.close(std::nullopt);
}

asio::awaitable<net::HttpResponse> agent_gateway_connect(AppState state, router::PeerAddress peer,
                                                         router::WebSocketRequest, GatewaySessionFn session) {
  GatewaySocketContext context{state, gateway_connect_audience(*state.config), is_loopback_peer(peer.address)};
  auto shared = std::make_shared<GatewaySocketContext>(std::move(context));
  co_return net::accept_websocket(
      [shared, session = std::move(session)](net::WebSocket socket) {
        // The context is copied out for the call, while the shared one stays with the callback.
        return serve_agent_gateway_socket(std::move(socket), *shared, session);
      },
      gateway_socket_options());
}

router::RouteHandler agent_gateway_route(GatewaySessionFn session) {
  router::RouteHandler route;
  route.fn = [session = std::move(session)](router::RequestContext& context) {
    // Takes its own copy of the session function, leaving the handler's in place for later
    // requests.
    auto connect = [session](AppState state, router::PeerAddress peer, router::WebSocketRequest upgrade) {
      return agent_gateway_connect(std::move(state), std::move(peer), upgrade, session);
    };
    // The types listed must match connect's parameters in order.
    return router::detail::call_route<decltype(connect), AppState, router::PeerAddress, router::WebSocketRequest>(
        connect, context);
  };
  return route;
}

}  // namespace wexo::server
