#pragma once
// Internal to common/net: client URLs and outgoing connections for HTTP and WebSocket clients.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/net/address_policy.hpp"
#include "common/net/detail/deadline.hpp"
#include "common/net/detail/streams.hpp"
#include "common/net/net_error.hpp"
#include "common/net/tls.hpp"
#include "common/result.hpp"

namespace wexo::net::detail {

struct ClientEndpoint {
  bool tls = false;
  std::string host;  // a name or an IP literal without brackets
  std::uint16_t port = 0;
  std::string target;       // path and query as sent, "/" when the URL has no path
  std::string host_header;  // host, bracketed when IPv6, with ":port" unless the scheme's default
  std::string origin;       // scheme://host:port, the connection pool's key
};

// http/https URLs (or ws/wss when `websocket`); user info and other schemes are refused.
Result<ClientEndpoint, NetError> parse_client_url(std::string_view url, bool websocket);

using AnyStream = std::variant<PlainStream, TlsStream>;

inline boost::beast::tcp_stream& lowest_layer(AnyStream& stream) {
  return std::visit([](auto& s) -> boost::beast::tcp_stream& { return boost::beast::get_lowest_layer(s); }, stream);
}

// Resolves, connects and, for TLS, handshakes with peer and host-name verification. Runs on the
// caller's strand; `total` (may be null) is the caller's own deadline, which also interrupts it.
// With a policy (may be null) every resolved address must pass it before anything is connected.
boost::asio::awaitable<Result<AnyStream, NetError>> connect_stream(
    const ClientEndpoint& endpoint, const std::optional<PinnedCertificate>& pinned, async::Clock& clock,
    std::chrono::milliseconds connect_timeout, Deadline* total, const ProviderAddressPolicy* policy = nullptr);

}  // namespace wexo::net::detail
