#include "gateway/server_address.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "common/text/unicode.hpp"

namespace wexo::gateway {
namespace {

namespace urls = boost::urls;

// The parts of an absolute URL that the address checks look at, in browser-style normal form:
// scheme and domain host lower-cased, a port equal to the scheme's default dropped, dot segments
// removed, at least "/" as the path of the special schemes (http, https, ws, wss, ftp, file).
struct AddressUrl {
  std::string scheme;
  bool has_credentials = false;
  bool has_query = false;
  bool has_fragment = false;
  bool has_host = false;
  std::string host;  // serialized: IPv6 in brackets
  std::optional<std::uint16_t> port;
  std::string path;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

Result<AddressUrl, std::string> parse_address_url(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) return unexpected(parsed.error().message());
  urls::url url(*parsed);
  url.normalize_path();
  AddressUrl out;
  out.scheme = ascii_lower(url.scheme());
  out.has_credentials = !url.encoded_user().empty() || url.has_password();
  out.has_query = url.has_query();
  out.has_fragment = url.has_fragment();
  out.has_host = url.has_authority() && !url.encoded_host().empty();
  out.host = url.host_type() == urls::host_type::ipv6
                 ? "[" + ascii_lower(url.encoded_host_address()) + "]"
                 : ascii_lower(url.encoded_host());
  if (url.has_port()) {
    const std::string_view digits = url.port();
    if (digits.empty()) {
      // "host:" means no port.
    } else {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
        return unexpected(std::string("invalid port number"));
      }
      out.port = static_cast<std::uint16_t>(value);
    }
  }
  if (out.port && out.port == default_port(out.scheme)) out.port.reset();
  out.path = std::string(url.encoded_path());
  const bool special = default_port(out.scheme).has_value() || out.scheme == "file";
  if (special && out.path.empty()) out.path = "/";
  if (special && out.scheme != "file" && !out.has_host) {
    return unexpected(std::string("empty host"));
  }
  return out;
}

// The host without the brackets of its URL form.
std::string_view bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_single_label(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

constexpr std::string_view kRemoteHttp =
    "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted";

}  // namespace

bool is_local_server_host(std::string_view url_host, std::uint16_t port, const HostResolver& resolver) {
  if (is_loopback_host(bare_host(url_host))) return true;
  if (!is_single_label(url_host)) return false;
  // A single label that reads as a number (such as 2130706433) would be an IPv4 address to a
  // resolver; it is resolved like any name, and its address decides.
  auto addresses = resolver(std::string(url_host), port);
  if (!addresses || addresses->empty()) return false;
  return std::all_of(addresses->begin(), addresses->end(),
                     [](const SocketAddress& a) { return is_loopback_address(a.address); });
}

Result<std::string, std::string> agent_gateway_connect_url(std::string_view address,
                                                           const HostResolver& resolver) {
  auto parsed = parse_address_url(trim_whitespace(address));
  if (!parsed) return unexpected(std::string("Wexo Server address must be a valid HTTP or HTTPS URL"));
  AddressUrl url = std::move(*parsed);
  if (url.has_credentials || url.has_query || url.has_fragment) {
    return unexpected(
        std::string("Wexo Server address must not include credentials, a query, or a fragment"));
  }
  if (url.scheme == "https") {
    url.scheme = "wss";
  } else if (url.scheme == "http") {
    if (!is_local_server_host(url.host, url.port.value_or(80), resolver)) {
      return unexpected(std::string(kRemoteHttp));
    }
    url.scheme = "ws";
  } else {
    return unexpected(std::string("Wexo Server address must use http or https"));
  }
  std::string_view path = url.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  out += path;
  out += "/v1/agent-gateway/connect";
  return out;
}

Result<ComponentAddress, std::string> parse_component_address(std::string_view address,
                                                              const HostResolver& resolver) {
  auto parsed = parse_address_url(trim_whitespace(address));
  if (!parsed) return unexpected(fmt::format("component address is invalid: {}", parsed.error()));
  const AddressUrl& url = *parsed;
  if (!url.has_host) return unexpected(std::string("component address must include a host"));
  if (url.has_credentials || url.has_query || url.has_fragment || url.path != "/") {
    return unexpected(std::string(
        "component address must be an origin without credentials, a path, query, or fragment"));
  }
  const auto port = url.port ? url.port : default_port(url.scheme);
  if (!port) return unexpected(std::string("component address must include a port for its URL scheme"));
  if (url.host == "localhost") {
    return ComponentAddress(SocketAddress{boost::asio::ip::address_v4::loopback(), *port});
  }
  if (const auto ip = parse_ip_address(bare_host(url.host))) {
    if (is_local_address(*ip)) return ComponentAddress(SocketAddress{*ip, *port});
    return ComponentAddress(RemoteAddress{});
  }
  if (url.host.find('.') == std::string::npos || url.host.ends_with(".local")) {
    auto resolved = resolver(url.host, *port);
    if (!resolved) {
      return unexpected(
          fmt::format("local component address {} could not be resolved: {}", url.host, resolved.error()));
    }
    std::sort(resolved->begin(), resolved->end());
    for (const SocketAddress& candidate : *resolved) {
      if (is_local_address(candidate.address)) return ComponentAddress(candidate);
    }
  }
  return ComponentAddress(RemoteAddress{});
}

}  // namespace wexo::gateway
