#pragma once
// The membership of agent bindings in Apps (`project_bindings`): the helpers every App query and
// write shares. They run on any executor: the pool, or a caller's transaction.

#include <cstddef>
#include <vector>

#include "common/sql/executor.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// The most bindings an App's list may hold when it is set as a whole.
inline constexpr std::size_t kMaxProjectBindings = 256;

// The App's binding ids, oldest membership first. Failures are Database.
sql::Awaitable<Result<std::vector<Uuid>, ApiError>> list_project_binding_ids(sql::Executor& on, Uuid project_id);

// Lists the binding for the App; an existing membership keeps its place (created_at). Not
// constraint-mapped: an unknown App or binding is Database.
sql::Awaitable<Result<void, ApiError>> insert_project_binding(sql::Executor& on, Uuid project_id, Uuid binding_id);

// Checks a whole binding list for the App before it is written; changes nothing.
// - more than 256 ids: Invalid "a project supports at most 256 bindings" (no statement runs);
// - an id that is no binding of one of the App's profiles (archived ones included), or an id given
//   twice: Invalid "project bindings must exist";
// - a driver failure: Database.
// The ids are counted among the App's bindings: SQLite binds one placeholder per id (an empty list
// passes without a statement), PostgreSQL binds the list as one UUID array.
sql::Awaitable<Result<void, ApiError>> check_project_bindings(sql::Executor& on, Uuid project_id,
                                                              std::vector<Uuid> binding_ids);

}  // namespace wexo::server::db
