#pragma once
// Deleting one row by id from the tables whose records the API deletes directly.

#include <string_view>

#include "common/sql/executor.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// Runs "DELETE FROM <table> WHERE id = $1" for one of `projects`, `agent_profiles`,
// `agent_bindings`, `agent_endpoints` and `provider_connections`. No row deleted: NotFound. Driver
// errors are constraint-mapped (a RESTRICT reference gives Invalid "referenced resource does not
// exist"). Any other table name: Internal, without a statement.
sql::Awaitable<Result<void, ApiError>> delete_by_table(sql::Executor& on, std::string_view table, Uuid id);

}  // namespace wexo::server::db
