#pragma once
// The Server's start before it listens: database, state, TLS identity.

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server {

// open_server_database (connect, migrate, stale sessions marked disconnected; each failing step
// passes report_startup_failure), AppState::create on the caller's executor, then
// load_or_generate_server_certificate: its identity replaces the provisional one, none leaves none.
// A failing identity step closes the pool and is returned as it is.
asio::awaitable<Result<AppState, ApiError>> prepare_server(ServerConfig config);

}  // namespace wexo::server
