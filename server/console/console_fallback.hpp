#pragma once
// The Console's small JSON error answer, and the router's fallback for paths no route names.

#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::console {

// `status` with content-type "application/json; charset=utf-8" and {"error":{"message":<message>}}.
net::HttpResponse console_json_error(int status, std::string_view message);

// Every request whose path matches no route: 404 "resource not found" (console_json_error).
asio::awaitable<net::HttpResponse> console_fallback(router::RequestContext& context);

}  // namespace wexo::server::console
