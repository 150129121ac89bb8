#pragma once
// Whether a TCP listener accepts connections at an address: one connection attempt, closed at once
// when it opens. No data is sent.

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace wexo::net {

// True when a connection to address:port opened. The attempt lasts as long as the system's
// connection attempt takes; it honours Asio cancellation (then false).
boost::asio::awaitable<bool> tcp_accepts_connections(boost::asio::ip::address address, std::uint16_t port);

}  // namespace wexo::net
