#include "server/db/delete_by_table.hpp"

#include "server/db/query.hpp"

namespace wexo::server::db {
namespace {

struct Deletion {
  std::string_view table;
  sql::Statement statement;
};

// The table names are matched against this list; the statement text is never built from them.
constexpr Deletion kDeletions[] = {
    {"projects", sql::Statement::both("DELETE FROM projects WHERE id = $1", true)},
    {"agent_profiles", sql::Statement::both("DELETE FROM agent_profiles WHERE id = $1", true)},
    {"agent_bindings", sql::Statement::both("DELETE FROM agent_bindings WHERE id = $1", true)},
    {"agent_endpoints", sql::Statement::both("DELETE FROM agent_endpoints WHERE id = $1", true)},
    {"provider_connections", sql::Statement::both("DELETE FROM provider_connections WHERE id = $1", true)},
};

}  // namespace

sql::Awaitable<Result<void, ApiError>> delete_by_table(sql::Executor& on, std::string_view table, Uuid id) {
  const sql::Statement* statement = nullptr;
  for (const Deletion& d : kDeletions) {
    if (d.table == table) statement = &d.statement;
  }
  if (statement == nullptr) co_return unexpected(ApiError::internal());
  auto deleted = co_await execute(on, *statement, id);
  if (!deleted) co_return unexpected(std::move(deleted).error());
  if (*deleted == 0) co_return unexpected(ApiError::not_found());
  co_return Result<void, ApiError>();
}

}  // namespace wexo::server::db
