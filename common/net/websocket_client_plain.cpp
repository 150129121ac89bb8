// The WebSocket client handshake over plain TCP (ws://).
#include "common/net/detail/websocket_socket.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<Result<WebSocket, NetError>> open_websocket_client<PlainStream>(PlainStream,
                                                                                                const ClientEndpoint&,
                                                                                                WebSocketClientOptions&,
                                                                                                Deadline&);
}  // namespace wexo::net::detail
