// The WebSocket's own operations over plain TCP.
#include "common/net/detail/websocket_socket_io.hpp"

namespace wexo::net::detail {
template class SocketImpl<PlainStream>;
}  // namespace wexo::net::detail
