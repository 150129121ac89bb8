#pragma once
// Whether a host or an IP address means this machine.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/result.hpp"

namespace wexo {

// An IP address with a port. Ordered as socket addresses sort: every IPv4 before every IPv6, then
// by address bytes, then by port.
struct SocketAddress {
  boost::asio::ip::address address;
  std::uint16_t port = 0;

  bool operator==(const SocketAddress&) const = default;
  std::strong_ordering operator<=>(const SocketAddress& other) const;
  // "127.0.0.1:6790" or "[::1]:6790".
  std::string to_string() const;
};

// Parses an IP address literal: dotted-quad IPv4 (no leading zeros, no short forms) or IPv6 without
// brackets or zone; anything else is none.
std::optional<boost::asio::ip::address> parse_ip_address(std::string_view text);

// Parses an IP socket address: "a.b.c.d:port" or "[v6]:port" (addresses as parse_ip_address reads
// them, a port of one or more decimal digits up to 65535); anything else is none.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// True for 127.0.0.0/8 and ::1 (IPv4-mapped forms are not loopback).
bool is_loopback_address(const boost::asio::ip::address& address);

// True for "localhost" in any ASCII letter case (no trailing dot), an IPv4 literal in 127.0.0.0/8,
// or the IPv6 literal ::1 (IPv4-mapped forms are not loopback). Brackets are not accepted.
bool is_loopback_host(std::string_view host);

// True for a loopback address, or for an address a TCP listener can be opened on at once (so the
// unspecified addresses 0.0.0.0 and :: count as local).
bool is_local_address(const boost::asio::ip::address& address);

// Resolves a host name with the operating system's resolver (blocking). The error is
// "failed to lookup address information: <reason>".
Result<std::vector<SocketAddress>, std::string> resolve_host(const std::string& host, std::uint16_t port);

// A name resolver, injectable so tests decide what a host name resolves to. resolve_host is the
// system one.
using HostResolver =
    std::function<Result<std::vector<SocketAddress>, std::string>(const std::string& host, std::uint16_t port)>;

}  // namespace wexo
