#pragma once
// An IP address with a port, as a listener binds it or a peer connects from.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wexo::net {

struct SocketAddress {
  std::string ip;  // "127.0.0.1" or "::1" (no brackets)
  std::uint16_t port = 0;

  // "127.0.0.1:6790" or "[::1]:6790".
  std::string to_string() const;
  bool is_ipv6() const;

  // Reads "a.b.c.d:port" or "[v6]:port"; the error is a short reason.
  static Result<SocketAddress, std::string> parse(std::string_view text);

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// True when `text` is an IPv4 or IPv6 address literal (IPv6 without brackets).
bool is_ip_literal(std::string_view text);

}  // namespace wexo::net
