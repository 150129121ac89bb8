#pragma once
// Whether a gateway serves an App: what the App routes ask before they accept a gateway id from an
// owner (bindings, provider connections, capability targets, imports).

#include <string>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {
class Database;
struct ProjectRow;
}  // namespace wexo::server::db

namespace wexo::server::api {

// True when `gateway_id` is the App's own (non-empty) gateway id or is assigned to one of the App's
// deployments (project_deployment_gateways). Failures are Database.
asio::awaitable<Result<bool, ApiError>> gateway_serves_app(const db::Database& database, const db::ProjectRow& app,
                                                           std::string gateway_id);

}  // namespace wexo::server::api
