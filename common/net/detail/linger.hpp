#pragma once
// Internal to common/net: ending a WebSocket's TCP connection without resetting it. A socket closed
// with bytes of the peer's still unread is reset, and a reset can take with it what was written just
// before, such as a close frame. So the connection lingers: this side's writes are shut (the end of
// the stream follows what was written) and what the peer still sends is read and dropped until it
// ends the connection or the linger time has passed.
//
// Beast's own TCP teardown stops after the first read that returns data, so a peer that was in the
// middle of a large message was reset; the WebSocket streams use this one instead.

#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace wexo::net::detail {

// Shuts the writes first when `shut_writes` (the side that closes first), reads until the peer's end,
// an error or `linger`, then closes the socket. A peer that ends the connection or stays silent past
// the linger time is no error of the teardown.
inline boost::asio::awaitable<boost::system::error_code> linger_and_close(boost::beast::tcp_stream& tcp,
                                                                          std::chrono::milliseconds linger,
                                                                          bool shut_writes) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  if (shut_writes) tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (!ec) {
    tcp.expires_after(linger);
    std::array<char, 16 * 1024> sink;
    for (;;) {
      auto [read_ec, n] = co_await tcp.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (read_ec) break;
    }
    tcp.expires_never();
  }
  boost::system::error_code ignored;
  tcp.socket().close(ignored);
  co_return ec;
}

}  // namespace wexo::net::detail
