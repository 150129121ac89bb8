// Reading and deleting Apps.
#include <unordered_map>

#include "server/db/database.hpp"
#include "server/db/delete_by_table.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {
namespace {

// One App membership of a binding, as read for a whole list of Apps at once.
struct ProjectBindingIdRow {
  Uuid project_id;
  Uuid binding_id;
};

}  // namespace
}  // namespace wexo::server::db

// The specialization has to stand in a namespace that encloses `wexo::sql`, which is why the
// server namespace is closed above and opened again below. It must also come before the first
// fetch that decodes this row type.
template <>
struct wexo::sql::RowTraits<wexo::server::db::ProjectBindingIdRow> {
  using R = wexo::server::db::ProjectBindingIdRow;
  static constexpr auto columns =
      std::tuple{column("project_id", &R::project_id), column("binding_id", &R::binding_id)};
};

namespace wexo::server::db {
namespace {

// The Apps of `rows` with their binding ids, from one read of the memberships of all of them
// (`memberships` selects project_id and binding_id, oldest membership first). The order of `rows` is
// kept.
template <typename... A>
Awaitable<Result<std::vector<ProjectRecord>, ApiError>> with_all_binding_ids(sql::Executor& on,
                                                                             std::vector<ProjectRow> rows,
                                                                             const sql::Statement& memberships,
                                                                             const A&... args) {
  std::vector<ProjectRecord> records;
  records.reserve(rows.size());
  // With no Apps there is nothing to attach, so the membership statement isn't run.
  if (rows.empty()) co_return records;
  // The trailing arguments fill the placeholders of `memberships`: none for list_projects, the
  // owner for list_owned_projects. Two statements are enough for a list of any length, where a
  // lookup for each App would need one more per App.
  auto read = co_await fetch_all<ProjectBindingIdRow>(on, memberships, args...);
  if (!read) co_return unexpected(std::move(read).error());
  std::unordered_map<Uuid, std::vector<Uuid>> by_project;
  // Appending keeps the order of the read within each App. Rows (A, x), (B, y), (A, z) become A:
  // [x, z] and B: [y], so each list is still oldest first.
  for (const ProjectBindingIdRow& row : *read) by_project[row.project_id].push_back(row.binding_id);
  for (ProjectRow& row : rows) {
    ProjectRecord record{std::move(row)};
    // An App with no entry keeps an empty list. A membership whose App isn't in `rows`, for
    // instance one created between the two reads, stays in the map and is dropped. The lookup uses
    // `record.id` because `row` has already been moved from.
    if (auto found = by_project.find(record.id); found != by_project.end())
      record.binding_ids = std::move(found->second);
    records.push_back(std::move(record));
  }
  co_return records;
}

Awaitable<Result<ProjectRecord, ApiError>> with_binding_ids(sql::Executor& on, ProjectRow row) {
  // The ids are read while `row` is still whole; only after that is it moved into the record.
  auto ids = co_await list_project_binding_ids(on, row.id);
  if (!ids) co_return unexpected(std::move(ids).error());
  ProjectRecord record{std::move(row)};
  record.binding_ids = std::move(ids).value();
  co_return record;
}

}  // namespace

// Reads the columns alone, without the second statement for the binding ids. get_project adds
// those.
Awaitable<Result<ProjectRow, ApiError>> Database::get_project_row(Uuid id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects WHERE id = $1");
  co_return co_await fetch_one<ProjectRow>(pool(), q, id);
}

Awaitable<Result<ProjectRow, ApiError>> Database::get_project_row_by_slug(std::string slug) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects WHERE slug = $1");
  co_return co_await fetch_one<ProjectRow>(pool(), q, slug);
}

// Takes two statements on the pool, the row and then its memberships; a failure of the first is
// returned before the second runs. update_project uses this for its picture of the App before the
// change.
Awaitable<Result<ProjectRecord, ApiError>> Database::get_project(Uuid id) const {
  auto row = co_await get_project_row(id);
  if (!row) co_return unexpected(std::move(row).error());
  co_return co_await with_binding_ids(pool(), std::move(row).value());
}

Awaitable<Result<ProjectRecord, ApiError>> Database::get_project_by_slug(std::string slug) const {
  auto loading = get_project_row_by_slug(std::move(slug));
  auto row = co_await std::move(loading);
  if (!row) co_return unexpected(std::move(row).error());
  co_return co_await with_binding_ids(pool(), std::move(row).value());
}

Awaitable<Result<std::vector<ProjectRecord>, ApiError>> Database::list_projects() const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROJECT_COLUMNS " FROM projects ORDER BY created_at ASC");
  // Sorted by time over all Apps at once. This is enough, since any one App's rows taken out of a
  // sorted list are still sorted.
  static constexpr sql::Statement memberships =
      sql::Statement::both("SELECT project_id, binding_id FROM project_bindings ORDER BY created_at ASC");
  auto rows = co_await fetch_all<ProjectRow>(pool(), q);
  if (!rows) co_return unexpected(std::move(rows).error());
  co_return co_await with_all_binding_ids(pool(), std::move(rows).value(), memberships);
}

Awaitable<Result<std::vector<ProjectRecord>, ApiError>> Database::list_owned_projects(std::string owner) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PROJECT_COLUMNS " FROM projects WHERE owner_user_id = $1 ORDER BY created_at ASC");
  // The join limits the memberships to the owner's Apps, so the same `$1` has to be passed to both
  // statements. An App whose owner is NULL matches neither, because NULL is not equal to any
  // value.
  static constexpr sql::Statement memberships = sql::Statement::both(
      "SELECT member.project_id, member.binding_id FROM project_bindings member "
      "JOIN projects project ON project.id = member.project_id "
      "WHERE project.owner_user_id = $1 ORDER BY member.created_at ASC");
  auto rows = co_await fetch_all<ProjectRow>(pool(), q, owner);
  if (!rows) co_return unexpected(std::move(rows).error());
  co_return co_await with_all_binding_ids(pool(), std::move(rows).value(), memberships, owner);
}

// Names only the `projects` table; memberships, deployments and other rows that refer to the App
// are not deleted by a statement of this method.
Awaitable<Result<void, ApiError>> Database::delete_project(Uuid id) const {
  co_return co_await delete_by_table(pool(), "projects", id);
}

}  // namespace wexo::server::db
