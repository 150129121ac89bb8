#pragma once
// The web Console's address: working it out, announcing it, reading it back as a local socket
// address, and opening it in the browser.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/platform/local_address.hpp"
#include "common/platform/open_url.hpp"
#include "common/result.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::cli {

// The Server's public API address when it has one, else "http://" + the listen address.
std::string console_url(const server::ServerConfig& config);

// Prints "Wexo Console: <url>" and a line end on `out` (standard output in the program); nothing
// without a URL. Never opens a browser.
void announce_console_url(const std::optional<std::string>& url, std::ostream& out);

// An "http://" URL whose authority (up to the first "/", "?" or "#") is an IP address and a port
// ("[v6]:port" for IPv6): "unsupported local Console URL: <url>" without the scheme, "invalid local
// Console URL: <url>" for an empty authority, "invalid local Console URL <url>: <reason>" otherwise
// (a host name included).
Result<SocketAddress, std::string> parse_local_console_url(std::string_view url);

// Opens the local Console in the system browser through `opener`, which gets the URL re-serialized.
// Only a loopback Console address (parse_local_console_url, then 127.0.0.0/8 or ::1) is opened;
// any other text, or an opener failure, is "failed to launch browser for <url>: <reason>".
Result<void, std::string> open_in_browser(std::string_view url, const UrlOpener& opener = open_url_in_system_browser);

}  // namespace wexo::cli
