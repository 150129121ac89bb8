// The server side of a WebSocket upgrade over plain TCP.
#include "common/net/detail/websocket_socket.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<void> serve_websocket_upgrade<PlainStream>(PlainStream, BeastRequest, HttpRequest,
                                                                           std::shared_ptr<WebSocketUpgrade>,
                                                                           HttpHeaders,
                                                                           std::function<void(UpgradedControl)>,
                                                                           std::function<void()>);
}  // namespace wexo::net::detail
