// The WebSocket's writes over TLS: messages, pings and the close handshake.
#include "common/net/detail/websocket_socket_io.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<Result<void, NetError>> SocketImpl<TlsStream>::write(WebSocketMessage::Kind,
                                                                                     std::string);
template boost::asio::awaitable<Result<void, NetError>> SocketImpl<TlsStream>::write_texts(std::vector<std::string>);
template bool SocketImpl<TlsStream>::hold_transmission(bool);
template boost::asio::awaitable<Result<void, NetError>> SocketImpl<TlsStream>::close(
    std::optional<WebSocketCloseStatus>);
template boost::asio::awaitable<Result<void, NetError>> SocketImpl<TlsStream>::close_without_reply();
}  // namespace wexo::net::detail
