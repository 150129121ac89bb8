// Accepted connections of HttpServer on plain TCP.
#include "common/net/detail/server_connection.hpp"

namespace wexo::net::detail {

void start_plain_connection(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket) {
  server_connection::spawn(core, PlainStream(std::move(socket)));
}

}  // namespace wexo::net::detail
