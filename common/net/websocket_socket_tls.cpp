// The WebSocket's own operations over TLS.
#include "common/net/detail/websocket_socket.hpp"

namespace wexo::net::detail {
template class SocketImpl<TlsStream>;
}  // namespace wexo::net::detail
