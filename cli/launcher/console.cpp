#include "cli/launcher/console.hpp"

#include <fmt/format.h>

#include "common/url/url.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kHttpScheme = "http://";

}  // namespace

std::string console_url(const server::ServerConfig& config) {
  if (config.server_address) return *config.server_address;
  return fmt::format("http://{}", config.listen_address.to_string());
}

void announce_console_url(const std::optional<std::string>& url, std::ostream& out) {
  if (!url) return;
  out << "Wexo Console: " << *url << '\n';
  out.flush();
}

Result<SocketAddress, std::string> parse_local_console_url(std::string_view url) {
  if (url.size() < kHttpScheme.size() || !url.starts_with(kHttpScheme)) {
    return unexpected(fmt::format("unsupported local Console URL: {}", url));
  }
  const std::string_view rest = url.substr(kHttpScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return unexpected(fmt::format("invalid local Console URL: {}", url));
  const std::optional<SocketAddress> address = parse_socket_address(authority);
  if (!address) return unexpected(fmt::format("invalid local Console URL {}: invalid socket address syntax", url));
  return *address;
}

Result<void, std::string> open_in_browser(std::string_view url, const UrlOpener& opener) {
  const auto refuse = [url](std::string_view reason) {
    return unexpected(fmt::format("failed to launch browser for {}: {}", url, reason));
  };
  auto address = parse_local_console_url(url);
  if (!address) return refuse(address.error());
  if (!is_loopback_address(address->address)) return refuse("the Console address is not a loopback address");
  auto parsed = Url::parse(url);
  if (!parsed) return refuse(parsed.error());
  // What the browser will read must be the very address checked above.
  if (parse_ip_address(parsed->host_unbracketed()) != address->address || parsed->port_or_default() != address->port) {
    return refuse("the Console address is not a loopback address");
  }
  auto opened = opener(parsed->serialize());
  if (!opened) return refuse(opened.error());
  return {};
}

}  // namespace wexo::cli
