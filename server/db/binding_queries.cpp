// Reading and deleting agent bindings and agent endpoints.
#include "server/db/binding_queries.hpp"

#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/delete_by_table.hpp"
#include "server/db/query.hpp"

// Adjacent string literals are joined at compile time with nothing between them, so each clause
// appended to these must begin with its own space.
#define WEXO_BINDING_SELECT "SELECT " WEXO_BINDING_COLUMNS " FROM agent_bindings"
#define WEXO_ENDPOINT_SELECT "SELECT " WEXO_ENDPOINT_COLUMNS " FROM agent_endpoints"
// Uses $1 for the App id, so a statement built with this clause has to bind project_id first. Rows
// of archived profiles drop out because the subquery does not return those profiles.
#define WEXO_OF_APP_PROFILES \
  " WHERE profile_id IN (SELECT id FROM agent_profiles WHERE project_id = $1 AND archived_at IS NULL)"
// Oldest first. SQLite's times have milliseconds, so rows made together tie: they keep the order
// they were made in (rowid), whichever index the plan walks.
#define WEXO_OLDEST_FIRST_SQLITE " ORDER BY created_at ASC, rowid ASC"
// PostgreSQL has no rowid column, so the SQLite tie-break cannot be used here; this is why the App
// lists need one text per dialect.
#define WEXO_OLDEST_FIRST_POSTGRES " ORDER BY created_at ASC"

namespace wexo::server::db {

// Runs on the executor it is given, so a caller inside a transaction also sees the changes that
// transaction has not committed yet.
sql::Awaitable<Result<AgentEndpointRow, ApiError>> read_endpoint(sql::Executor& on, Uuid id) {
  static constexpr sql::Statement q = sql::Statement::both(WEXO_ENDPOINT_SELECT " WHERE id = $1");
  co_return co_await fetch_one<AgentEndpointRow>(on, q, id);
}

sql::Awaitable<Result<std::vector<AgentBindingRow>, ApiError>> list_app_profile_bindings(sql::Executor& on,
                                                                                         Uuid project_id) {
  static constexpr sql::Statement q{.sqlite = WEXO_BINDING_SELECT WEXO_OF_APP_PROFILES WEXO_OLDEST_FIRST_SQLITE,
                                    .postgres = WEXO_BINDING_SELECT WEXO_OF_APP_PROFILES WEXO_OLDEST_FIRST_POSTGRES};
  co_return co_await fetch_all<AgentBindingRow>(on, q, project_id);
}

sql::Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> list_app_profile_endpoints(sql::Executor& on,
                                                                                           Uuid project_id) {
  static constexpr sql::Statement q{.sqlite = WEXO_ENDPOINT_SELECT WEXO_OF_APP_PROFILES WEXO_OLDEST_FIRST_SQLITE,
                                    .postgres = WEXO_ENDPOINT_SELECT WEXO_OF_APP_PROFILES WEXO_OLDEST_FIRST_POSTGRES};
  co_return co_await fetch_all<AgentEndpointRow>(on, q, project_id);
}

Awaitable<Result<AgentBindingRow, ApiError>> Database::get_binding(Uuid id) const {
  static constexpr sql::Statement q = sql::Statement::both(WEXO_BINDING_SELECT " WHERE id = $1");
  co_return co_await fetch_one<AgentBindingRow>(pool(), q, id);
}

// Covers the bindings of all Apps, including those of archived profiles, which
// list_app_profile_bindings leaves out.
Awaitable<Result<std::vector<AgentBindingRow>, ApiError>> Database::list_bindings() const {
  static constexpr sql::Statement q = sql::Statement::both(WEXO_BINDING_SELECT " ORDER BY created_at ASC");
  co_return co_await fetch_all<AgentBindingRow>(pool(), q);
}

// Having no such binding is a normal answer, an empty optional, and not an error as in
// get_binding. The strings are taken by value, so the coroutine frame owns them while the query is
// suspended.
Awaitable<Result<std::optional<Uuid>, ApiError>> Database::find_profile_binding_id(Uuid profile_id,
                                                                                   std::string gateway_id,
                                                                                   std::string agent_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT id FROM agent_bindings WHERE profile_id = $1 AND gateway_id = $2 AND agent_id = $3");
  co_return co_await fetch_optional<Uuid>(pool(), q, profile_id, gateway_id, agent_id);
}

// The table name is a literal in the code because SQL cannot bind an identifier as a parameter;
// only the id is a value from the caller.
Awaitable<Result<void, ApiError>> Database::delete_binding(Uuid id) const {
  co_return co_await delete_by_table(pool(), "agent_bindings", id);
}

// Uses the same read as the endpoint writes, here on the pool and so outside any caller's
// transaction.
Awaitable<Result<AgentEndpointRow, ApiError>> Database::get_endpoint(Uuid id) const {
  co_return co_await read_endpoint(pool(), id);
}

Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> Database::list_endpoints() const {
  static constexpr sql::Statement q = sql::Statement::both(WEXO_ENDPOINT_SELECT " ORDER BY created_at ASC");
  co_return co_await fetch_all<AgentEndpointRow>(pool(), q);
}

// Disabled endpoints are filtered out by the database, so callers need not test `enabled` again;
// the order is that of list_endpoints.
Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> Database::list_enabled_endpoints() const {
  static constexpr sql::Statement q =
      sql::Statement::both(WEXO_ENDPOINT_SELECT " WHERE enabled = TRUE ORDER BY created_at ASC");
  co_return co_await fetch_all<AgentEndpointRow>(pool(), q);
}

Awaitable<Result<void, ApiError>> Database::delete_endpoint(Uuid id) const {
  co_return co_await delete_by_table(pool(), "agent_endpoints", id);
}

}  // namespace wexo::server::db
