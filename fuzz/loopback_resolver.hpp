#pragma once
// The host resolver of the fuzz targets: every name resolves to 127.0.0.1, so no input makes a
// target look anything up.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "common/platform/local_address.hpp"

namespace wexo::fuzz {

inline Result<std::vector<SocketAddress>, std::string> loopback_resolver(const std::string&, std::uint16_t port) {
  return std::vector<SocketAddress>{SocketAddress{boost::asio::ip::address_v4::loopback(), port}};
}

}  // namespace wexo::fuzz
