// The WebSocket client handshake over TLS (wss://).
#include "common/net/detail/websocket_socket.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<Result<WebSocket, NetError>> open_websocket_client<TlsStream>(TlsStream,
                                                                                              const ClientEndpoint&,
                                                                                              WebSocketClientOptions&,
                                                                                              Deadline&);
}  // namespace wexo::net::detail
