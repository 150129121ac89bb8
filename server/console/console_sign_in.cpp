/*
 * Holds the sign-in state in memory as two lists under one mutex: unspent tokens and open
 * sessions. issue_token adds a token, and redeem removes it and adds a cookie value in its place.
 * The free functions carry these values to and from the browser, in the link's fragment, the
 * set-cookie header and the cookie header.
 */
#include "server/console/console_sign_in.hpp"

#include <fmt/format.h>

#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::console {

namespace {

// Every entry is compared, whether or not an earlier one matched, so the time taken tells nothing
// about which entry (or which bytes) matched. The index of the match, if any.
std::optional<std::size_t> find_secret(const std::vector<std::string>& secrets, std::string_view value) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // The comparison must stay on the left of &&. With !found first, entries after a match would
    // be skipped and the time taken would depend on its position.
    if (auth::constant_time_eq(secrets[i], value) && !found) found = i;
  }
  return found;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string, ApiError> ConsoleSignIn::issue_token() {
  auto token = auth::new_prefixed_secret("");
  if (!token) return unexpected(std::move(token).error());
  const std::lock_guard lock(mutex_);
  tokens_.push_back(*token);
  return std::move(token).value();
}

Result<std::optional<std::string>, ApiError> ConsoleSignIn::redeem(std::string_view token) {
  // The cookie is made before the token is looked up, so a failing random source leaves the token
  // unspent. It also happens before the lock is taken, so other callers do not wait for it.
  auto cookie = auth::new_prefixed_secret("");
  if (!cookie) return unexpected(std::move(cookie).error());
  const std::lock_guard lock(mutex_);
  // Lookup, erase and insert share one lock, so of two concurrent calls with the same token just
  // one opens a session.
  const std::optional<std::size_t> found = find_secret(tokens_, token);
  if (!found) return std::optional<std::string>();
  tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(*found));
  sessions_.push_back(*cookie);
  return std::optional<std::string>(std::move(cookie).value());
}

bool ConsoleSignIn::is_session(std::string_view value) const {
  const std::lock_guard lock(mutex_);
  return !value.empty() && find_secret(sessions_, value).has_value();
}

bool ConsoleSignIn::is_pending(std::string_view token) const {
  const std::lock_guard lock(mutex_);
  return !token.empty() && find_secret(tokens_, token).has_value();
}

// Returns the first pair with the session cookie's name. For `a=1; wexo_console_session="xyz"` the
// pair a=1 is passed over and the result is xyz without its quotes. The result is a view, so the
// headers must outlive it.
std::optional<std::string_view> console_session_cookie(const net::HttpHeaders& headers) {
  for (std::string_view header : headers.get_all("cookie")) {
    while (!header.empty()) {
      const std::size_t end = header.find(';');
      const std::string_view pair = trim_spaces(header.substr(0, end));
      // The header advances before the continue statements below. Otherwise a pair that is passed
      // over would be read again forever.
      header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      if (trim_spaces(pair.substr(0, equals)) != kConsoleSessionCookie) continue;
      std::string_view value = trim_spaces(pair.substr(equals + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

std::string console_session_set_cookie(std::string_view value, bool secure) {
  return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/{}", kConsoleSessionCookie, value,
                     secure ? "; Secure" : "");
}

std::string console_sign_in_link(std::string_view url, std::string_view token) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // Browsers do not send the fragment in requests, so the token reaches the page's script without
  // appearing in a request line.
  return fmt::format("{}/#{}={}", url, kConsoleTokenFragment, token);
}

}  // namespace wexo::server::console
