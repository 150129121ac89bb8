#pragma once
// Reads of bindings and endpoints on any executor (the pool, or a caller's transaction): the read
// of one endpoint that Database::get_endpoint and the endpoint writes share, and the lists of an
// App's routes.

#include <vector>

#include "common/sql/executor.hpp"
#include "common/uuid.hpp"
#include "server/db/binding_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// NotFound when no endpoint has the id; other failures are Database.
sql::Awaitable<Result<AgentEndpointRow, ApiError>> read_endpoint(sql::Executor& on, Uuid id);

// The bindings, and the endpoints, whose profile is an unarchived profile of the App, `created_at`
// ascending: the rows of the global lists that belong to the App, in their order, filtered by the
// database instead of in memory. App membership (project_bindings) plays no part.
sql::Awaitable<Result<std::vector<AgentBindingRow>, ApiError>> list_app_profile_bindings(sql::Executor& on,
                                                                                         Uuid project_id);
sql::Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> list_app_profile_endpoints(sql::Executor& on,
                                                                                           Uuid project_id);

}  // namespace wexo::server::db
