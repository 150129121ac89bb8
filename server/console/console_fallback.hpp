#pragma once
// The Console's page routes, the router's fallback for paths no route names, and the Console's
// small JSON error answer.

#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "server/router/request_context.hpp"

namespace wexo::server::console {

// `status` with content-type "application/json; charset=utf-8" and {"error":{"message":<message>}}.
net::HttpResponse console_json_error(int status, std::string_view message);

// GET on the Console routes (/, /apps..., /project..., /pair..., /assets/..., /brand/...): with a
// dashboard address, the dashboard's answer to a GET of the same URI; else the compiled-in file the
// path names (resolve_console_asset_path), or 404 with an empty body.
asio::awaitable<net::HttpResponse> serve_console(router::RequestContext& context);

// Every request whose path matches no route: the dashboard's answer with a dashboard address, else
// 404 "resource not found" (console_json_error).
asio::awaitable<net::HttpResponse> console_fallback(router::RequestContext& context);

}  // namespace wexo::server::console
