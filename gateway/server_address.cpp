/*
 * Decides how far a configured address may be used, by parsing it and, for some names, asking the
 * supplied resolver. The connect URL path allows plain http only after the host proves to be
 * loopback. The component path first reduces the address to an origin, then classifies its host as
 * local or remote. The two apply different tests of "local": loopback for the first,
 * is_local_address for the second.
 */
#include "gateway/server_address.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text/echoed_text.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

namespace wexo::gateway {
namespace {

constexpr std::string_view kRemoteHttp =
    "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted";

// The four-iterator std::equal also compares lengths, so a prefix such as "local" does not match
// "localhost". Only A to Z are folded, by adding 32 ('L' 76 becomes 'l' 108), independent of the
// locale.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// A dot or colon fails the test, so "my-host" is a single label and "my.host" is not.
bool is_single_label(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

bool is_local_server_host(const Url& url, const HostResolver& resolver) {
  // Answered before the resolver is used, so loopback hosts need no lookup.
  if (is_loopback_host(url.host_unbracketed())) return true;
  if (url.host_kind() != Url::HostKind::domain || !is_single_label(url.host())) return false;
  // Plain http to a bare name is only safe when the name means this machine: every address it
  // resolves to must be loopback. A name that does not resolve is refused.
  auto addresses = resolver(std::string(url.host()), url.port_or_default().value_or(80));
  // The empty list must be refused explicitly, since all_of is true for an empty range.
  if (!addresses || addresses->empty()) return false;
  // One address elsewhere is enough to refuse the name, because a connection could pick that one.
  return std::all_of(addresses->begin(), addresses->end(),
                     [](const SocketAddress& a) { return is_loopback_address(a.address); });
}

Result<std::string, std::string> agent_gateway_connect_url(std::string_view address, const HostResolver& resolver) {
  auto parsed = Url::parse(trim_whitespace(address));
  if (!parsed) return unexpected(std::string("Wexo Server address must be a valid HTTP or HTTPS URL"));
  const Url& url = *parsed;
  if (url.has_credentials() || url.has_query() || url.has_fragment()) {
    return unexpected(std::string("Wexo Server address must not include credentials, a query, or a fragment"));
  }
  std::string_view scheme;
  if (url.scheme() == "https") {
    scheme = "wss";
  } else if (url.scheme() == "http") {
    // Only http reaches this check; an https address is accepted for any host and causes no lookup
    // here.
    if (!is_local_server_host(url, resolver)) return unexpected(std::string(kRemoteHttp));
    scheme = "ws";
  } else {
    return unexpected(std::string("Wexo Server address must use http or https"));
  }
  auto websocket = url.with_scheme(scheme);
  if (!websocket) return unexpected(std::string("could not build agent gateway WebSocket URL"));
  return websocket->join("v1/agent-gateway/connect").serialize();
}

Result<ComponentOrigin, std::string> parse_component_origin(std::string_view address) {
  auto parsed = Url::parse(trim_whitespace(address));
  if (!parsed) return unexpected(fmt::format("component address is invalid: {}", parsed.error()));
  const Url& url = *parsed;
  if (!url.has_host() || url.host().empty()) {
    return unexpected(std::string("component address must include a host"));
  }
  if (url.has_credentials() || url.has_query() || url.has_fragment() || url.path() != "/") {
    return unexpected(
        std::string("component address must be an origin without credentials, a path, query, or fragment"));
  }
  // The scheme itself is not restricted here; what counts is that a port is written out or known
  // for the scheme.
  const auto port = url.port_or_default();
  if (!port) return unexpected(std::string("component address must include a port for its URL scheme"));
  return ComponentOrigin{url, *port};
}

Result<ComponentAddress, std::string> parse_component_address(std::string_view address, const HostResolver& resolver) {
  WEXO_TRY(const ComponentOrigin origin, parse_component_origin(address));
  const std::uint16_t port = origin.port;
  // This view points into origin, which must therefore outlive it; the resolver gets its own copy.
  const std::string_view host = origin.url.host_unbracketed();
  // Fixed to IPv4 loopback without a lookup, whatever the machine's own name tables say.
  if (equals_ascii_ignore_case(host, "localhost")) {
    return ComponentAddress(SocketAddress{boost::asio::ip::address_v4::loopback(), port});
  }
  // A literal address is settled here, either way, and never reaches the resolver.
  if (const auto ip = parse_ip_address(host)) {
    if (is_local_address(*ip)) return ComponentAddress(SocketAddress{*ip, port});
    return ComponentAddress(RemoteAddress{});
  }
  if (host.find('.') == std::string_view::npos || host.ends_with(".local")) {
    auto resolved = resolver(std::string(host), port);
    // A failed lookup is an error rather than Remote, unlike in is_local_server_host, where it
    // just means no.
    if (!resolved) {
      return unexpected(
          fmt::format("local component address {} could not be resolved: {}", echoed_text(host), resolved.error()));
    }
    // In the addresses' natural order, not the resolver's: IPv4 before IPv6, then by address
    // bytes, then by port.
    std::vector<SocketAddress> candidates = std::move(*resolved);
    std::sort(candidates.begin(), candidates.end());
    // One local address suffices, even if others are remote; sorting makes the choice independent
    // of the order in which the resolver lists them.
    for (const SocketAddress& candidate : candidates) {
      if (is_local_address(candidate.address)) return ComponentAddress(candidate);
    }
  }
  // Reached by dotted names without a lookup, and by looked-up names with no local address,
  // including an empty result.
  return ComponentAddress(RemoteAddress{});
}

}  // namespace wexo::gateway
