/*
 * Puts the port the listener really got into the settings that were written with port 0, editing
 * the URL text in place so that the rest of it is unchanged.
 */
#include "server/settings/bound_port.hpp"

#include <algorithm>

#include "common/url/url.hpp"

namespace wexo::server {

std::string address_with_bound_port(std::string_view address, std::uint16_t port) {
  auto url = Url::parse(address);
  if (!url || url->port() != std::uint16_t{0}) return std::string(address);
  // The port is written last in the authority, after the host (and after "]" for IPv6).
  const std::string text(address);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(text.find_first_of("/?#", authority), text.size());
  const std::size_t colon = text.rfind(':', authority_end - 1);
  // Without a colon in the authority, rfind would land on the one in "://".
  if (colon == std::string::npos || colon < authority) return text;
  std::size_t digits = colon + 1;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return text.substr(0, colon + 1) + std::to_string(port) + text.substr(digits);
}

ServerConfig with_bound_port(ServerConfig config, std::uint16_t port) {
  config.listen_address.port = port;
  if (config.server_address) config.server_address = address_with_bound_port(*config.server_address, port);
  return config;
}

}  // namespace wexo::server
