// The WebSocket's reader over TLS.
#include "common/net/detail/websocket_socket_io.hpp"

namespace wexo::net::detail {
template boost::asio::awaitable<void> SocketImpl<TlsStream>::read_loop();
template boost::asio::awaitable<void> SocketImpl<TlsStream>::finish(const boost::system::error_code&);
template boost::asio::awaitable<boost::system::error_code> SocketImpl<TlsStream>::write_raw_close(
    std::optional<std::uint16_t>);
}  // namespace wexo::net::detail
