#pragma once
// Internal to common/net: running a server-side WebSocket session on an upgraded connection.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/net/detail/streams.hpp"
#include "common/net/detail/upgraded_control.hpp"
#include "common/net/http_message.hpp"

namespace wexo::net::detail {

// Answers the upgrade (101 with `response_headers` added, no subprotocol), publishes the controls,
// runs `upgrade.session` and closes the socket once it returns. A refused handshake is answered
// by an error response and ends the connection. When the socket awaits authentication,
// `authenticated` is called on the stream's strand once its owner says the peer has authenticated.
template <class Stream>
boost::asio::awaitable<void> serve_websocket_upgrade(Stream stream, BeastRequest request, HttpRequest plain_request,
                                                     std::shared_ptr<WebSocketUpgrade> upgrade,
                                                     HttpHeaders response_headers,
                                                     std::function<void(UpgradedControl)> publish,
                                                     std::function<void()> authenticated);

}  // namespace wexo::net::detail
