/*
 * Looks up a provider's host name and decides for each address it yields whether a connection may
 * go there. resolve_provider_address runs the lookup and passes every endpoint to
 * check_provider_address, which sorts the address into a class by its IPv4 or IPv6 ranges and
 * weighs that class against the policy. One refused address fails the whole lookup, so a caller
 * gets a fully checked list or an error, not a partial list.
 */
#include "common/net/provider_address_policy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::net {

namespace {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::address_v6;

enum class AddressClass { public_address, loopback, private_range, link_local, metadata };

bool in_v4(std::uint32_t value, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (value & mask) == (network & mask);
}

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

AddressClass classify_v4(const address_v4& address) {
  const std::uint32_t value = address.to_uint();
  if (value == v4(169, 254, 169, 254) || value == v4(100, 100, 100, 200)) return AddressClass::metadata;
  if (in_v4(value, v4(169, 254, 0, 0), 16)) return AddressClass::link_local;
  if (in_v4(value, v4(127, 0, 0, 0), 8) || in_v4(value, v4(0, 0, 0, 0), 8)) return AddressClass::loopback;
  if (in_v4(value, v4(10, 0, 0, 0), 8) || in_v4(value, v4(172, 16, 0, 0), 12) || in_v4(value, v4(192, 168, 0, 0), 16)) {
    return AddressClass::private_range;
  }
  return AddressClass::public_address;
}

AddressClass classify_v6(const address_v6& address) {
  if (address.is_v4_mapped()) return classify_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, address));
  const auto bytes = address.to_bytes();
  // fd00:ec2::254, the IPv6 instance metadata address.
  static const address_v6 ec2_metadata = asio::ip::make_address_v6("fd00:ec2::254");
  // This address is also inside fc00::/7, so testing it later would class it as private and let
  // allow_private open it.
  if (address == ec2_metadata) return AddressClass::metadata;
  // The mask keeps the top two bits of the second byte, so fe80 through febf match.
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return AddressClass::link_local;
  if (address.is_loopback() || address.is_unspecified()) return AddressClass::loopback;
  if ((bytes[0] & 0xfe) == 0xfc) return AddressClass::private_range;
  return AddressClass::public_address;
}

}  // namespace

Result<void, std::string> check_provider_address(const boost::asio::ip::address& address,
                                                 const ProviderAddressPolicy& policy) {
  if (!policy.self_hosted) return {};
  const AddressClass kind = address.is_v4() ? classify_v4(address.to_v4()) : classify_v6(address.to_v6());
  // Link-local and metadata are absent here, so allow_private does not open them.
  const bool allowed =
      kind == AddressClass::public_address ||
      (policy.allow_private && (kind == AddressClass::loopback || kind == AddressClass::private_range));
  if (allowed) return {};
  return unexpected("provider address " + address.to_string() + " is not allowed");
}

boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>, std::string>> resolve_provider_address(
    std::string host, std::uint16_t port, ProviderAddressPolicy policy) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto lookup = resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  auto [error, results] = co_await std::move(lookup);
  if (error || results.empty()) co_return unexpected("could not resolve " + host);
  std::vector<asio::ip::tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    auto checked = check_provider_address(entry.endpoint().address(), policy);
    if (!checked) co_return unexpected(std::move(checked).error());
    endpoints.push_back(entry.endpoint());
  }
  co_return endpoints;
}

}  // namespace wexo::net
