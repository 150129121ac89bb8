// Reading and deleting Apps.
#include "server/db/database.hpp"
#include "server/db/delete_by_table.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {
namespace {

Awaitable<Result<ProjectRecord, ApiError>> with_binding_ids(sql::Executor& on, ProjectRow row) {
  auto ids = co_await list_project_binding_ids(on, row.id);
  if (!ids) co_return unexpected(std::move(ids).error());
  ProjectRecord record{std::move(row)};
  record.binding_ids = std::move(ids).value();
  co_return record;
}

}  // namespace

Awaitable<Result<ProjectRecord, ApiError>> Database::get_project(Uuid id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects WHERE id = $1");
  auto row = co_await fetch_one<ProjectRow>(pool(), q, id);
  if (!row) co_return unexpected(std::move(row).error());
  co_return co_await with_binding_ids(pool(), std::move(row).value());
}

Awaitable<Result<ProjectRecord, ApiError>> Database::get_project_by_slug(std::string slug) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects WHERE slug = $1");
  auto row = co_await fetch_one<ProjectRow>(pool(), q, slug);
  if (!row) co_return unexpected(std::move(row).error());
  co_return co_await with_binding_ids(pool(), std::move(row).value());
}

Awaitable<Result<std::vector<ProjectRecord>, ApiError>> Database::list_projects() const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects ORDER BY created_at ASC");
  auto rows = co_await fetch_all<ProjectRow>(pool(), q);
  if (!rows) co_return unexpected(std::move(rows).error());
  std::vector<ProjectRecord> records;
  records.reserve(rows->size());
  // One binding query per App, one after another.
  for (ProjectRow& row : *rows) {
    auto record = co_await with_binding_ids(pool(), std::move(row));
    if (!record) co_return unexpected(std::move(record).error());
    records.push_back(std::move(record).value());
  }
  co_return records;
}

Awaitable<Result<void, ApiError>> Database::delete_project(Uuid id) const {
  co_return co_await delete_by_table(pool(), "projects", id);
}

}  // namespace wexo::server::db
