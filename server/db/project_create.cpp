// Creating an App with everything a new App starts with.
#include "server/db/app_id.hpp"
#include "server/db/database.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// The result is 73 characters long: 9 for the prefix and 64 for the digits. A version-4 UUID has
// 122 random bits, so the two together carry 244.
std::string make_app_id() {
  // Two random version-4 UUIDs from the secure random source, 32 lower-case digits each.
  return "wexo_app_" + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
}

// The binding check runs first and ends the call on failure. After it, the project, its first
// deployment, the distribution and the optional gateway assignment are written in one transaction,
// and the stored row is handed back with the binding ids.
Awaitable<Result<ProjectRecord, ApiError>> Database::create_project(NewProject project) const {
  // Checked on the pool, before anything is written.
  WEXO_CO_CHECK(co_await check_project_bindings(pool(), project.id, project.binding_ids));

  // The lambda holds `project` by reference. That is valid because `project` lives in this
  // coroutine's frame, which waits here until the transaction has ended.
  co_return co_await transaction([&project](sql::Transaction& tx) -> Awaitable<Result<ProjectRecord, ApiError>> {
    // The only constraint-mapped statement: a taken slug (or App id) is Conflict.
    static constexpr sql::Statement insert_project = sql::Statement::both(
        "INSERT INTO projects (id, app_id, owner_user_id, slug, name, description, gateway_id) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING " WEXO_PROJECT_COLUMNS,
        true);
    // The two texts differ only in the boolean literals: PostgreSQL doesn't accept the integers 1
    // and 0 for a boolean column. The `is_primary` mark set here is what update_project later
    // searches for when the gateway changes.
    static constexpr sql::Statement insert_deployment{
        .sqlite =
            "INSERT INTO runtime_deployments (id, project_id, name, is_primary, config_sync_enabled, "
            "trace_mode, remote_invocation_enabled) VALUES ($1, $2, 'development', 1, 1, 'summary', 0)",
        .postgres =
            "INSERT INTO runtime_deployments (id, project_id, name, is_primary, config_sync_enabled, "
            "trace_mode, remote_invocation_enabled) "
            "VALUES ($1, $2, 'development', TRUE, TRUE, 'summary', FALSE)"};
    static constexpr sql::Statement insert_distribution = sql::Statement::both(
        "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, max_gateways) "
        "VALUES ($1, $2, $3, 'App registration', $4, 1000)");
    static constexpr sql::Statement insert_assignment =
        sql::Statement::both("INSERT INTO runtime_deployment_gateways(deployment_id, gateway_id) VALUES ($1, $2)");
    static constexpr sql::Statement insert_binding =
        sql::Statement::both("INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2)");

    // Made once and used twice: as `app_id` of the project and as `public_id` of its distribution.
    // Two separate calls would give the two rows different ids.
    const std::string app_id = make_app_id();
    // A missing returned row goes through the same mapping (Database).
    auto inserted =
        co_await tx.fetch_one<ProjectRow>(insert_project, project.id, app_id, project.owner_user_id, project.slug,
                                          project.name, project.description, project.gateway_id);
    if (!inserted) co_return unexpected(to_api_error(insert_project, std::move(inserted).error()));

    // Kept in a variable because the distribution and the gateway assignment both refer to it. The
    // deployment row is written before them so that the id they name already exists.
    const Uuid deployment_id = Uuid::new_v4();
    WEXO_CO_CHECK(co_await execute(tx, insert_deployment, deployment_id, project.id));
    WEXO_CO_CHECK(co_await execute(tx, insert_distribution, Uuid::new_v4(), project.id, deployment_id, app_id));
    // An empty gateway id means that the App names no gateway, so the deployment starts without an
    // assignment row.
    if (!project.gateway_id.empty()) {
      WEXO_CO_CHECK(co_await execute(tx, insert_assignment, deployment_id, project.gateway_id));
    }
    for (const Uuid& binding_id : project.binding_ids) {
      WEXO_CO_CHECK(co_await execute(tx, insert_binding, project.id, binding_id));
    }
    // The record is built from the returned row, so `enabled` and the two times, which the INSERT
    // doesn't set, are the values the database stored. The binding ids come from the request
    // without another read.
    ProjectRecord record{std::move(inserted).value()};
    record.binding_ids = project.binding_ids;
    co_return record;
  });
}

}  // namespace wexo::server::db
