#pragma once
// Checks of configured Server and component addresses: the Agent Gateway's WebSocket connect URL
// and whether an address names this machine.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "common/url/url.hpp"

namespace wexo::gateway {

// The Agent Gateway's WebSocket URL for a Server address (http -> ws, https -> wss, path prefix
// kept, "/v1/agent-gateway/connect" appended). Plain http is accepted only for hosts that
// is_local_server_host accepts, so gateway credentials never cross a network in clear text.
Result<std::string, std::string> agent_gateway_connect_url(std::string_view address,
                                                           const HostResolver& resolver = resolve_host);

// Whether plain http/ws may be used for the URL's host: "localhost", 127.0.0.0/8, ::1, or a single
// label (letters, digits, '-') whose addresses, by `resolver` at the URL's port, are all loopback.
// A name that fails to resolve, or resolves to nothing, is refused; every other host is refused.
bool is_local_server_host(const Url& url, const HostResolver& resolver);

// A component address: Local with a socket address of this machine, or Remote.
struct RemoteAddress {
  bool operator==(const RemoteAddress&) const = default;
};
using ComponentAddress = std::variant<SocketAddress, RemoteAddress>;

// The checks of a component address that need no name lookup: an absolute URL ("component address
// is invalid: <reason>") with a host ("component address must include a host"), nothing but an
// origin ("component address must be an origin without credentials, a path, query, or fragment"),
// and a port for its scheme ("component address must include a port for its URL scheme").
struct ComponentOrigin {
  Url url;
  std::uint16_t port = 0;
};
Result<ComponentOrigin, std::string> parse_component_origin(std::string_view address);

// Classifies an origin URL (scheme, host, port; nothing else) as Local or Remote. "localhost" is
// 127.0.0.1; an IP is local when is_local_address holds; a name without a dot or ending in ".local"
// is resolved (the first local address in the resolver's order); any other name is Remote unresolved.
Result<ComponentAddress, std::string> parse_component_address(std::string_view address,
                                                              const HostResolver& resolver = resolve_host);

}  // namespace wexo::gateway
