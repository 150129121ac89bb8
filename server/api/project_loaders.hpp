#pragma once
// Loading a binding or an endpoint for an App route: found only when it belongs to an unarchived
// profile of that App. Anything else is NotFound, so a record of another App looks like a missing
// one.

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {
class Database;
struct AgentBindingRow;
struct AgentEndpointRow;
}  // namespace wexo::server::db

namespace wexo::server::api {

// The binding, when its profile is an unarchived profile of the App. Its membership of the App's
// binding list is not looked at.
asio::awaitable<Result<db::AgentBindingRow, ApiError>> load_binding_in_project(const db::Database& database,
                                                                               Uuid project_id, Uuid binding_id);

// The endpoint, when its profile is an unarchived profile of the App and its binding passes
// load_binding_in_project.
asio::awaitable<Result<db::AgentEndpointRow, ApiError>> load_endpoint_in_project(const db::Database& database,
                                                                                 Uuid project_id, Uuid endpoint_id);

}  // namespace wexo::server::api
