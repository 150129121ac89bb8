#pragma once
// Which addresses a provider connection may reach. Provider addresses come from App owners, so the
// Server checks where a host name leads before it connects: every resolved address is checked, and
// a caller connects only to the addresses returned here (and follows no redirect).
//
// Self-hosted mode refuses link-local (169.254.0.0/16, fe80::/10) and cloud metadata addresses, and
// loopback (127.0.0.0/8, ::1, and the unspecified addresses) and private ranges (10/8, 172.16/12,
// 192.168/16, fc00::/7) unless `allow_private` (WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES) is set. Local
// mode refuses nothing. IPv4-mapped IPv6 addresses are judged as their IPv4 address.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/net/address_policy.hpp"
#include "common/result.hpp"

namespace wexo::net {

// Success, or "provider address {ip} is not allowed".
Result<void, std::string> check_provider_address(const boost::asio::ip::address& address,
                                                 const ProviderAddressPolicy& policy);

// Resolves `host` (a name or an address literal) and checks every address: the endpoints to connect
// to, or the first refusal (nothing is connected either way). A failed lookup is
// "could not resolve {host}".
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>, std::string>> resolve_provider_address(
    std::string host, std::uint16_t port, ProviderAddressPolicy policy);

}  // namespace wexo::net
