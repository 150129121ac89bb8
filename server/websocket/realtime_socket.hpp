#pragma once
// GET /{project_slug}/v1/realtime: admits a realtime socket with the session token of the query
// (`token`, used exactly as sent) and hands the upgraded socket to the realtime event loop. The
// query and the upgrade are checked before anything is looked up; then the App (NotFound when
// missing or disabled) and the App's unexpired session whose creating API key is not revoked
// (Unauthorized otherwise, whatever the reason). No subprotocol is chosen.

#include "common/async/awaitable.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/invocation_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

asio::awaitable<Result<net::HttpResponse, ApiError>> connect_realtime_socket(const AppState& state,
                                                                             router::Param<"project_slug"> slug,
                                                                             router::Query<api::SocketTokenQuery> query,
                                                                             router::WebSocketRequest upgrade);

}  // namespace wexo::server
