/*
 * Turns the Server's settings into a Console link, prints it, and may open it in a browser from a
 * background task. Links get their sign-in token from a ConsoleSignIn, and a missing issuer or a
 * failed issue leaves the plain link, so signing in by link is optional throughout. The signer and
 * the unused test are a pair: the second finds in the fragment the member that the first wrote
 * there and asks the same issuer about it.
 */
#include "cli/launcher/console.hpp"

#include <fmt/format.h>

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "cli/launcher/readiness.hpp"
#include "common/text/printable.hpp"
#include "common/url/url.hpp"
#include "server/console/console_sign_in.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kHttpScheme = "http://";

// The link with a new sign-in token when there is an issuer (the plain link if it fails).
std::string console_link(const std::string& url, server::console::ConsoleSignIn* sign_in) {
  if (sign_in == nullptr) return url;
  auto token = sign_in->issue_token();
  if (!token) return url;
  return server::console::console_sign_in_link(url, *token);
}

}  // namespace

std::string console_url(const server::ServerConfig& config) {
  if (config.server_address) return *config.server_address;
  return fmt::format("http://{}", config.listen_address.to_string());
}

void announce_console_url(const std::optional<std::string>& url, std::ostream& out, const ConsoleBrowser* browser,
                          server::console::ConsoleSignIn* sign_in) {
  if (!url) return;
  out << "Wexo Console: " << console_link(*url, sign_in) << '\n';
  out.flush();
  if (browser == nullptr || !browser->interactive()) return;
  std::ostream& err = browser->err ? *browser->err : std::cerr;
  // The link is built a second time so that opening it doesn't spend the token of the printed one.
  // The task is detached and may still run after this function returns, so the stream behind `err`
  // must outlive it.
  asio::co_spawn(browser->executor, open_console_task(console_link(*url, sign_in), browser->opener, err),
                 asio::detached);
}

std::function<std::string(const std::string& link)> console_link_signer(
    std::shared_ptr<server::console::ConsoleSignIn> sign_in) {
  // This is an empty std::function, which throws when called, so the caller has to test it first.
  if (!sign_in) return {};
  // The token joins the link's fragment, so a deep link keeps its path and query.
  return [sign_in = std::move(sign_in)](const std::string& link) {
    auto token = sign_in->issue_token();
    if (!token) return link;
    const char joint = link.find('#') == std::string::npos ? '#' : '&';
    return fmt::format("{}{}{}={}", link, joint, server::console::kConsoleTokenFragment, *token);
  };
}

std::function<bool(const std::string& link)> console_link_unused(
    std::shared_ptr<server::console::ConsoleSignIn> sign_in) {
  if (!sign_in) return {};
  return [sign_in = std::move(sign_in)](const std::string& link) {
    const std::string member = fmt::format("{}=", server::console::kConsoleTokenFragment);
    const std::size_t fragment = link.find('#');
    if (fragment == std::string::npos) return false;
    // The search starts at the fragment, so a query member of the same name before the # isn't
    // taken for the token.
    const std::size_t at = link.find(member, fragment);
    if (at == std::string::npos) return false;
    const std::size_t begin = at + member.size();
    const std::size_t end = link.find('&', begin);
    // The token ends at the next & or at the end of the link: in #console_token=T&x=1 only T is
    // looked up. With no &, npos as the length takes the rest.
    return sign_in->is_pending(std::string_view(link).substr(begin, end == std::string::npos ? end : end - begin));
  };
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
  // Tested on the text as given, before the parser sees it and the opener gets the serialized
  // form.
  if (!is_free_of_control_characters(url)) return refuse("the address holds control characters");
  auto parsed = Url::parse(url);
  if (!parsed) return refuse(parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return refuse("not an http or https URL");
  if (!parsed->has_host() || parsed->host().empty()) return refuse("the URL has no host");
  auto opened = opener(parsed->serialize());
  if (!opened) return refuse(opened.error());
  return {};
}

}  // namespace wexo::cli
