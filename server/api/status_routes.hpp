#pragma once
// GET /health and GET /v1/status: unauthenticated; they read no header, query or body.

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/api/models/status_models.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// From memory alone: answers while the database is down.
asio::awaitable<ServerHealth> server_health(const AppState& state);

// Database::ping first (its failure is the answer, the registry untouched), then the settings and
// the number of connected gateways.
asio::awaitable<Result<ServerStatus, ApiError>> server_status(const AppState& state);

}  // namespace wexo::server::api
