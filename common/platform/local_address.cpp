/*
 * Parses, orders, prints and classifies IP addresses, and asks the system which of them are local
 * or what a host name resolves to. parse_socket_address and is_loopback_host both build on
 * parse_ip_address, so they accept the same literals. Address bytes are copied to and from the
 * system's structures unchanged, since both sides hold them in network order.
 */
#include "common/platform/local_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

namespace wexo {
namespace ip = boost::asio::ip;

std::strong_ordering SocketAddress::operator<=>(const SocketAddress& other) const {
  if (address.is_v4() != other.address.is_v4()) {
    return address.is_v4() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (address.is_v4()) {
    if (auto c = address.to_v4().to_bytes() <=> other.address.to_v4().to_bytes(); c != 0) return c;
  } else {
    if (auto c = address.to_v6().to_bytes() <=> other.address.to_v6().to_bytes(); c != 0) return c;
  }
  return port <=> other.port;
}

std::string SocketAddress::to_string() const {
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

std::optional<ip::address> parse_ip_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  if (s.find('%') != std::string::npos) return std::nullopt;  // no zone identifiers
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &v4, bytes.size());
    return ip::address(ip::address_v4(bytes));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &v6, bytes.size());
    return ip::address(ip::address_v6(bytes));
  }
  return std::nullopt;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:6790"
  // splits into "[::1]" and "6790".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view digits = text.substr(colon + 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits cannot overflow: the value is at most
    // 65535 * 10 + 9 = 655359 here.
    if (port > 65535) return std::nullopt;
  }
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  const auto address = parse_ip_address(host);
  if (!address || address->is_v6() != bracketed) return std::nullopt;
  return SocketAddress{*address, static_cast<std::uint16_t>(port)};
}

namespace {

// Folds A to Z by hand, so the locale plays no part and bytes outside ASCII must match exactly.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_address(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == ip::address_v6::loopback();
}

bool is_loopback_host(std::string_view host) {
  if (equals_ascii_ignore_case(host, "localhost")) return true;
  const auto address = parse_ip_address(host);
  return address && is_loopback_address(*address);
}

// Tries the address out: the system normally refuses to bind an address that none of its
// interfaces carries. The port stays 0 from the zeroed storage, so the system picks a free one and
// ports in use do not matter. A socket that cannot be created also gives false.
bool is_local_address(const ip::address& address) {
  if (is_loopback_address(address)) return true;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.is_v4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&in->sin_addr, bytes.data(), bytes.size());
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    const auto v6 = address.to_v6();
    const auto bytes = v6.to_bytes();
    std::memcpy(&in6->sin6_addr, bytes.data(), bytes.size());
    // A link-local IPv6 address is ambiguous without its interface, so binding one needs the scope
    // id.
    in6->sin6_scope_id = static_cast<uint32_t>(v6.scope_id());
    length = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

Result<std::vector<SocketAddress>, std::string> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    return unexpected(fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
  }
  std::vector<SocketAddress> addresses;
  // Keeps the resolver's order and skips families other than IPv4 and IPv6, so success does not
  // promise a non-empty list.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      addresses.push_back({ip::address(ip::address_v4(bytes)), port});
    } else if (entry->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      addresses.push_back({ip::address(ip::address_v6(bytes, in6->sin6_scope_id)), port});
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace wexo
