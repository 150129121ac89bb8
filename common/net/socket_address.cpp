/*
 * Converts an address with its port to and from text, where square brackets mark IPv6. Parsing
 * splits off the port, lets Asio judge the host, and then reads the port, so a value is built only
 * when both halves are valid.
 */
#include "common/net/socket_address.hpp"

#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace wexo::net {

std::string SocketAddress::to_string() const {
  if (is_ipv6()) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

bool SocketAddress::is_ipv6() const { return ip.find(':') != std::string::npos; }

Result<SocketAddress, std::string> SocketAddress::parse(std::string_view text) {
  std::string_view host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // The length test comes before the index, so "[::1]" with nothing after the bracket is refused
    // without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return unexpected(std::string("invalid socket address syntax"));
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return unexpected(std::string("invalid socket address syntax"));
  } else {
    // Splitting at the last colon leaves any earlier one in the host, so an unbracketed "::1:80"
    // gives the host "::1" and is refused below.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return unexpected(std::string("invalid socket address syntax"));
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return unexpected(std::string("invalid socket address syntax"));
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec || (address.is_v6() != text.starts_with('['))) {
    return unexpected(std::string("invalid socket address syntax"));
  }
  std::uint16_t port = 0;
  // from_chars takes no sign or leading space and reports 65536 as out of range; the end check
  // refuses "80x". Port 0 is accepted.
  const auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || err != std::errc() || end != port_text.data() + port_text.size()) {
    return unexpected(std::string("invalid socket address syntax"));
  }
  // Storing Asio's own spelling lets equal addresses compare equal: "[0:0:0:0:0:0:0:1]:80" is kept
  // as "::1".
  return SocketAddress{address.to_string(), port};
}

bool is_ip_literal(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

}  // namespace wexo::net
