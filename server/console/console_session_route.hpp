#pragma once
// POST /api/console/session: the Console page trades the one-time token from its link's fragment
// for a session cookie.

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::console {

// The body is {"token": "<sign-in token>"}. A same-origin request from the Server's machine whose
// token was issued and not spent yet: 204 with `set-cookie` (HttpOnly, SameSite=Strict, Path=/,
// Secure when the Server serves TLS). Otherwise console_json_error: 403 (the proxy's same-origin
// and Server-host texts), 400 "console sign-in request is invalid", 401 "console sign-in token is
// invalid or already used".
asio::awaitable<net::HttpResponse> create_console_session(router::RequestContext& context);

}  // namespace wexo::server::console
