/*
 * Opens one TCP connection to learn whether it is accepted, then closes it and reports the result.
 */
#include "common/net/tcp_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::net {

boost::asio::awaitable<bool> tcp_accepts_connections(boost::asio::ip::address address, std::uint16_t port) {
  namespace asio = boost::asio;
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint endpoint(address, port);
  // as_tuple delivers a refusal or a cancellation as an error value instead of an exception, so
  // both become false.
  auto [error] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (error) co_return false;
  boost::system::error_code ignored;
  // The answer is already known, so shutdown and close errors cannot change it.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  co_return true;
}

}  // namespace wexo::net
