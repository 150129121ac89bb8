#pragma once
// Reading one endpoint on any executor (the pool, or a caller's transaction): the read that
// Database::get_endpoint and the endpoint writes share.

#include "common/sql/executor.hpp"
#include "common/uuid.hpp"
#include "server/db/binding_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// NotFound when no endpoint has the id; other failures are Database.
sql::Awaitable<Result<AgentEndpointRow, ApiError>> read_endpoint(sql::Executor& on, Uuid id);

}  // namespace wexo::server::db
