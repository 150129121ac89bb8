#pragma once
// GET /v1/runtime-monitor/connect: the Server's live monitor as a WebSocket. The upgrade is checked
// first (the extractor's refusals, before any credential is read), then the Authorization header
// (authorize_monitor_connection: the admin key, a deployment credential, or "Bearer " and a project
// API key with `project` read or write). No subprotocol is selected. The stream itself is
// run_monitor_socket; it asks the credential again every 30 s and closes with 1008 once it no
// longer passes (a revoked key, an expired deployment credential).

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

asio::awaitable<Result<net::HttpResponse, ApiError>> connect_runtime_monitor(AppState state,
                                                                             router::WebSocketRequest upgrade,
                                                                             const net::HttpHeaders& headers);

}  // namespace wexo::server
