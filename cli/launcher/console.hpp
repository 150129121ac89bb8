#pragma once
// The web Console's address: working it out, announcing it, reading it back as a local socket
// address, and opening it in the browser.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "common/platform/local_address.hpp"
#include "common/platform/open_url.hpp"
#include "common/platform/terminal.hpp"
#include "common/result.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server::console {
class ConsoleSignIn;
}  // namespace wexo::server::console

namespace wexo::cli {

// The Server's public API address when it has one, else "http://" + the listen address.
std::string console_url(const server::ServerConfig& config);

// What announce_console_url needs to open the Console in the background: where the opener task
// runs, the terminal test, how a URL is opened and where its failure is reported.
struct ConsoleBrowser {
  boost::asio::any_io_executor executor;
  std::function<bool()> interactive = [] { return is_interactive_terminal(); };
  UrlOpener opener = open_url_in_system_browser;
  std::ostream* err = nullptr;  // standard error when null
};

// Prints "Wexo Console: <url>" and a line end on `out` (standard output in the program); nothing
// without a URL. With `browser` (the run may open the browser) and an interactive terminal, also
// starts open_console_task for the URL, neither awaited nor cancelled. With `sign_in` (the Server
// runs in this process) the printed and the opened link each carry a one-time sign-in token of
// their own in the fragment ("<url>/#console_token=<token>").
void announce_console_url(const std::optional<std::string>& url, std::ostream& out,
                          const ConsoleBrowser* browser = nullptr, server::console::ConsoleSignIn* sign_in = nullptr);

// Gives a link a new sign-in token from `sign_in` each time it is called, as the fragment member
// "console_token" after any fragment the link has (the plain link if issuing fails); none without
// an issuer.
std::function<std::string(const std::string& link)> console_link_signer(
    std::shared_ptr<server::console::ConsoleSignIn> sign_in);

// Whether a link that console_link_signer gave still carries an unspent token (false for a link
// without one); none without an issuer.
std::function<bool(const std::string& link)> console_link_unused(
    std::shared_ptr<server::console::ConsoleSignIn> sign_in);

// An "http://" URL whose authority (up to the first "/", "?" or "#") is an IP address and a port
// ("[v6]:port" for IPv6): "unsupported local Console URL: <url>" without the scheme, "invalid local
// Console URL: <url>" for an empty authority, "invalid local Console URL <url>: <reason>" otherwise
// (a host name included).
Result<SocketAddress, std::string> parse_local_console_url(std::string_view url);

// Opens the Console in the system browser through `opener` (no shell: the URL is one argument).
// Only an http or https URL with a host and without control characters is opened, re-serialized by
// the URL parser, so the browser reads exactly the address that was checked; any other text, or an
// opener failure, is "failed to launch browser for <url>: <reason>".
Result<void, std::string> open_in_browser(std::string_view url, const UrlOpener& opener = open_url_in_system_browser);

}  // namespace wexo::cli
