/*
 * Decides whether a request comes from the Console's own page and from this machine. The header
 * checks compare Host, Origin and Sec-Fetch-Site with the list that expected_console_origins
 * builds from the config on each call, so nothing is cached between requests.
 * is_same_origin_console_request lets a missing Origin pass, and is_console_write_from_own_page
 * closes that gap for writes, so callers that change state need both. is_server_host_peer looks at
 * the connection's address and at no header.
 */
#include "server/console/console_origin.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/platform/local_address.hpp"
#include "common/url/url.hpp"

namespace wexo::server::console {

namespace {

// Reduces a base URL to the form browsers send in Host and Origin, so that plain string comparison
// is enough. An https base on port 443 gives a host without a port, one on port 8443 ends in
// ":8443", and a path in the base is dropped.
std::optional<ExpectedOrigin> origin_of(std::string_view base) {
  auto url = Url::parse(base);
  if (!url || !url->has_host() || url->host().empty()) return std::nullopt;
  std::string host(url->host());
  if (url->port()) host += fmt::format(":{}", *url->port());  // absent when it is the default
  return ExpectedOrigin{host, fmt::format("{}://{}", url->scheme(), host)};
}

// The header's first value, when it is visible ASCII; none otherwise.
std::optional<std::string_view> visible_header(const net::HttpHeaders& headers, std::string_view name) {
  auto value = headers.get(name);
  // A value with other bytes counts as absent, so callers take the same branch as for a missing
  // header.
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return value;
}

// The authority of an absolute-form request target ("http://host:port/path").
std::optional<std::string_view> uri_authority(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || uri.substr(0, scheme_end).find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;
  return rest;
}

bool is_write(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    // The cast makes bytes from 0x80 up compare as 128 to 255 whether or not char is signed, so
    // they fail the upper bound. An empty value passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

std::vector<ExpectedOrigin> expected_console_origins(const ServerConfig& config) {
  std::vector<ExpectedOrigin> origins;
  if (config.server_address) {
    if (auto origin = origin_of(*config.server_address)) origins.push_back(std::move(*origin));
  }
  // Both bases may give the same entry. The duplicate is harmless because callers look for any
  // match.
  if (auto origin = origin_of("http://" + config.listen_address.to_string())) origins.push_back(std::move(*origin));
  return origins;
}

bool is_same_origin_console_request(const net::HttpHeaders& headers, std::string_view uri, const ServerConfig& config) {
  const std::vector<ExpectedOrigin> expected = expected_console_origins(config);
  // With no usable base there is nothing to compare with, so the request is refused.
  if (expected.empty()) return false;
  // Other values, such as "same-site" or "none", and a missing header go on to the host and origin
  // checks.
  if (auto site = visible_header(headers, "sec-fetch-site"); site && net::equals_ignore_case(*site, "cross-site")) {
    return false;
  }
  std::optional<std::string_view> host = visible_header(headers, "host");
  if (!host) host = uri_authority(uri);
  if (!host) return false;
  bool host_matches = false;
  for (const ExpectedOrigin& one : expected) host_matches = host_matches || net::equals_ignore_case(*host, one.host);
  if (!host_matches) return false;
  const std::optional<std::string_view> origin = visible_header(headers, "origin");
  if (!origin) return true;
  // The origin may match a different entry than the host did.
  for (const ExpectedOrigin& one : expected) {
    if (net::equals_ignore_case(*origin, one.origin)) return true;
  }
  return false;
}

bool is_console_write_from_own_page(std::string_view method, const net::HttpHeaders& headers,
                                    const ServerConfig& config) {
  if (!is_write(method)) return true;
  // An Origin that is present decides alone. Sec-Fetch-Site counts only without one, and a write
  // carrying neither header is refused.
  if (const std::optional<std::string_view> origin = visible_header(headers, "origin")) {
    for (const ExpectedOrigin& one : expected_console_origins(config)) {
      if (net::equals_ignore_case(*origin, one.origin)) return true;
    }
    return false;
  }
  const std::optional<std::string_view> site = visible_header(headers, "sec-fetch-site");
  return site && net::equals_ignore_case(*site, "same-origin");
}

bool is_server_host_peer(const net::SocketAddress& peer) {
  const std::optional<boost::asio::ip::address> address = parse_ip_address(peer.ip);
  if (!address) return false;
  return is_loopback_address(*address) || is_local_address(*address);
}

}  // namespace wexo::server::console
