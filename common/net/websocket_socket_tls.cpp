// The WebSocket's own operations over TLS but its reads and writes (websocket_socket_read_tls.cpp,
// websocket_socket_write_tls.cpp).
#include "common/net/detail/websocket_socket.hpp"

namespace wexo::net::detail {
template class SocketImpl<TlsStream>;
}  // namespace wexo::net::detail
