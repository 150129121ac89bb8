#pragma once
// GET /{project_slug}/v1/rpc with a WebSocket upgrade: a caller's socket to the App's runtime. The
// caller proves itself with `token` in the query (a project API key with the `runtime` permission,
// a launch token, or the admin key); the Server opens its own socket to the extension first and
// answers the upgrade only once that stands, then relays (runtime_socket_relay.hpp).

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::runtime_extensions {

// `token`, required and given once; other members are ignored.
using RuntimeSocketQuery = api::SocketTokenQuery;

// In order: the path, the query (400 "Failed to deserialize query string: ...") and the upgrade
// (the extractor's refusals), all before any credential is read; the token trimmed and
// authenticated and the App's runtime resolved (their ApiErrors); a fresh request id; the
// extension's socket opened within the request timeout, any failure logged once (WARN "runtime
// extension WebSocket connection failed", target wexo_server::runtime_extensions, with
// extension_id, request_id and error) and answered RuntimeExtensionUnavailable without upgrading.
// The relay then watches the token: revoked, or a launch session that ended, closes both sides
// with 1008 within 30 s; the request timeout without a message either way closes both.
asio::awaitable<Result<net::HttpResponse, ApiError>> open_runtime_rpc_socket(AppState state,
                                                                             router::Param<"project_slug"> slug,
                                                                             router::Query<RuntimeSocketQuery> query,
                                                                             router::WebSocketRequest upgrade);

}  // namespace wexo::server::runtime_extensions
