/*
 * Cuts a configured URL into host and port text with string views, then judges both. Nothing is
 * resolved or contacted: a host is accepted by its spelling alone. The views point into the
 * caller's text, and only the accepted host is copied into the returned endpoint.
 */
#include "gateway/openclaw/local_endpoint.hpp"

#include <algorithm>
#include <optional>

#include "common/text/unicode.hpp"
#include "gateway/local_urls.hpp"

namespace wexo::openclaw {
namespace {

Result<OpenClawEndpoint, std::string> failure(std::string_view message) { return unexpected(std::string(message)); }

bool is_single_label(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The addresses and the Docker name need listing because their dots or colons fail the
// single-label test: "gateway-1" passes that test, "example.com" does not.
bool is_local_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == kDockerHostName ||
         is_single_label(host);
}

}  // namespace

Result<OpenClawEndpoint, std::string> validate_local_openclaw_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  const std::string_view trimmed = trim_whitespace(url);
  if (!trimmed.starts_with(scheme)) return failure("only local http:// OpenClaw Gateway URLs are supported");
  std::string_view authority = trimmed.substr(scheme.size());
  // Without a slash, find gives npos and substr keeps the whole text.
  authority = authority.substr(0, authority.find('/'));
  if (authority.empty()) return failure("OpenClaw Gateway URL is missing a host");

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return failure("invalid IPv6 loopback URL");
    // For "[::1]:9000" the closing bracket is at index 4, so the host is the 3 characters from
    // index 1 and the port text starts at index 6.
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text->find(':') != std::string_view::npos) return failure("invalid OpenClaw Gateway authority");
    }
  }

  std::uint16_t port = DEFAULT_OPENCLAW_GATEWAY_PORT;
  // The default applies only when no port separator was found; "localhost:" yields an empty port
  // text, which still goes to the parser.
  if (port_text) {
    auto parsed = gateway::parse_port_number(*port_text);
    if (!parsed) return unexpected(std::move(parsed).error());
    port = *parsed;
  }
  if (!is_local_host(host)) return failure("only local OpenClaw Gateway hosts are supported");
  return OpenClawEndpoint{std::string(host), port};
}

}  // namespace wexo::openclaw
