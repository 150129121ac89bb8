// An App's runtime releases and the release active on one of its deployments.
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/query.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::db {

Awaitable<Result<RuntimeReleaseRow, ApiError>> Database::get_runtime_release(Uuid project_id,
                                                                             std::int64_t version) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_RUNTIME_RELEASE_COLUMNS " FROM project_runtime_releases WHERE project_id = $1 AND version = $2");
  co_return co_await fetch_one<RuntimeReleaseRow>(pool(), q, project_id, version);
}

Awaitable<Result<std::vector<RuntimeReleaseRow>, ApiError>> Database::list_runtime_releases(Uuid project_id) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_RUNTIME_RELEASE_COLUMNS
                                                           " FROM project_runtime_releases WHERE project_id = $1 "
                                                           "ORDER BY version DESC");
  co_return co_await fetch_all<RuntimeReleaseRow>(pool(), q, project_id);
}

Awaitable<Result<RuntimeReleaseRow, ApiError>> Database::insert_runtime_release(
    Uuid id, Uuid project_id, std::int64_t version, std::string content_hash, Json manifest,
    std::optional<std::string> created_by) const {
  // A taken version or content hash is Conflict, an unknown App Invalid; the rest (a version below 1
  // included) is Database.
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, manifest, created_by) "
      "VALUES ($1, $2, $3, $4, $5, $6) RETURNING " WEXO_RUNTIME_RELEASE_COLUMNS,
      true);
  // Read raw so that a missing returned row takes the same mapping as a driver error (Database).
  auto inserted =
      co_await pool().fetch_one<RuntimeReleaseRow>(q, id, project_id, version, content_hash, manifest, created_by);
  if (!inserted) co_return unexpected(to_api_error(q, std::move(inserted).error()));
  co_return std::move(inserted).value();
}

Awaitable<Result<RuntimeDeploymentRow, ApiError>> Database::set_active_release_version(Uuid project_id,
                                                                                       std::string name,
                                                                                       std::int64_t version) const {
  // The release must exist: NotFound (or Database) before anything is written.
  WEXO_CO_CHECK(co_await get_runtime_release(project_id, version));
#define WEXO_ACTIVATE(NOW)                                                        \
  "UPDATE runtime_deployments SET active_release_version = $3, updated_at = " NOW \
  " WHERE project_id = $1 AND name = $2 RETURNING " WEXO_RUNTIME_DEPLOYMENT_COLUMNS
  static constexpr sql::Statement q{WEXO_ACTIVATE("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_ACTIVATE("NOW()")};
#undef WEXO_ACTIVATE
  co_return co_await fetch_one<RuntimeDeploymentRow>(pool(), q, project_id, name, version);
}

}  // namespace wexo::server::db
