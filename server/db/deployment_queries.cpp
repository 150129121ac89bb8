// Reading an App's runtime deployments.
#include "server/db/database.hpp"

namespace wexo::server::db {

Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> Database::list_deployments(Uuid project_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT id, project_id, name, is_primary, config_sync_enabled, trace_mode, remote_invocation_enabled, "
      "active_release_version, created_at, updated_at FROM runtime_deployments WHERE project_id = $1 "
      "ORDER BY is_primary DESC, created_at ASC");
  co_return co_await fetch_all<RuntimeDeploymentRow>(pool(), q, project_id);
}

}  // namespace wexo::server::db
