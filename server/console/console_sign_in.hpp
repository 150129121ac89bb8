#pragma once
// The Console's sign-in for one run of the Server: `wexo` hands out one-time tokens (in the
// fragment of the Console link it prints or opens), the page trades one for a session cookie, and
// the runtime API proxy admits only requests carrying a live cookie. Tokens and cookie values are
// random, compared in constant time and never logged; a token works once, a cookie until the
// Server stops.
//
//   auto token = state.console_sign_in->issue_token();          // "http://.../#console_token=" + token
//   auto cookie = state.console_sign_in->redeem(token);         // once: a session value
//   state.console_sign_in->is_session(cookie_value);            // the proxy's check

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::console {

// The session cookie's name.
inline constexpr std::string_view kConsoleSessionCookie = "wexo_console_session";
// The fragment member of the Console link that carries a sign-in token.
inline constexpr std::string_view kConsoleTokenFragment = "console_token";

class ConsoleSignIn {
 public:
  // A new one-time token: 64 lower-case hex digits. Fails only when the random source does.
  Result<std::string, ApiError> issue_token();
  // Spends `token` when it was issued and not spent yet, and opens a session: its new cookie value.
  // None for any other text. Fails only when the random source does.
  Result<std::optional<std::string>, ApiError> redeem(std::string_view token);
  // True when `value` is the cookie value of an open session.
  bool is_session(std::string_view value) const;
  // True while `token` was issued and not spent yet.
  bool is_pending(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> tokens_;    // issued, not spent
  std::vector<std::string> sessions_;  // cookie values
};

// The value of the session cookie in the request's `cookie` headers, when it carries one.
std::optional<std::string_view> console_session_cookie(const net::HttpHeaders& headers);

// The `set-cookie` value of a session: HttpOnly, SameSite=Strict, Path=/ and, over TLS, Secure.
std::string console_session_set_cookie(std::string_view value, bool secure);

// The Console link with a sign-in token in its fragment: `url` without trailing slashes, then
// "/#console_token=" and the token.
std::string console_sign_in_link(std::string_view url, std::string_view token);

}  // namespace wexo::server::console
