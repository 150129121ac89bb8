// Accepted connections of HttpServer on TLS.
#include "common/net/detail/server_connection.hpp"

namespace wexo::net::detail {

void start_tls_connection(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket) {
  server_connection::spawn(core, TlsStream(PlainStream(std::move(socket)), core->tls->ssl));
}

}  // namespace wexo::net::detail
