// An App's runtime extension binding.
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::db {

// An App has at most one binding, since the upsert below conflicts on `project_id`. An App without
// one gives an empty optional, not NotFound.
Awaitable<Result<std::optional<ProjectRuntimeExtensionRow>, ApiError>> Database::get_project_runtime_extension(
    Uuid project_id) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_PROJECT_RUNTIME_EXTENSION_COLUMNS
                                                           " FROM project_runtime_extensions WHERE project_id = $1");
  co_return co_await fetch_optional<ProjectRuntimeExtensionRow>(pool(), q, project_id);
}

// Replaces the whole binding and does not merge: passing no `active_release_ref` over a row that
// has one sets it to null. `created_at` is missing from the update list, so it keeps the time of
// the first insert, while `updated_at` moves on each later write.
Awaitable<Result<ProjectRuntimeExtensionRow, ApiError>> Database::upsert_project_runtime_extension(
    Uuid project_id, std::string extension_id, bool enabled, std::optional<std::string> active_release_ref,
    Json metadata) const {
  // One statement: two writers of the same App never make two rows, and the later one wins.
#define WEXO_UPSERT(NOW)                                                                                      \
  "INSERT INTO project_runtime_extensions (project_id, extension_id, enabled, active_release_ref, metadata) " \
  "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (project_id) DO UPDATE SET "                                       \
  "extension_id = excluded.extension_id, enabled = excluded.enabled, "                                        \
  "active_release_ref = excluded.active_release_ref, metadata = excluded.metadata, updated_at = " NOW         \
  " RETURNING " WEXO_PROJECT_RUNTIME_EXTENSION_COLUMNS
  // With constraint mapping on, an unknown App is Invalid. An App that already has a binding is no
  // Conflict, because the ON CONFLICT clause turns that insert into an update.
  static constexpr sql::Statement q{WEXO_UPSERT("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_UPSERT("NOW()"), true};
#undef WEXO_UPSERT
  // Read raw so that a missing returned row takes the same mapping as a driver error.
  auto stored = co_await pool().fetch_one<ProjectRuntimeExtensionRow>(q, project_id, extension_id, enabled,
                                                                      active_release_ref, metadata);
  if (!stored) co_return unexpected(to_api_error(q, std::move(stored).error()));
  co_return std::move(stored).value();
}

// Gives 1 when a binding was removed and 0 when the App had none, which is not an error.
Awaitable<Result<std::int64_t, ApiError>> Database::delete_project_runtime_extension(Uuid project_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("DELETE FROM project_runtime_extensions WHERE project_id = $1");
  co_return co_await execute(pool(), q, project_id);
}

}  // namespace wexo::server::db
