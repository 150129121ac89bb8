// Changing an App: its columns, its binding list and its primary deployment's gateway assignment.
#include "server/db/database.hpp"
#include "server/db/project_bindings.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Reads the App, checks the binding list that will hold afterwards, then changes everything in one
// transaction. The first read also supplies the old gateway id and, when no new list is given, the
// bindings of the returned record.
Awaitable<Result<ProjectRecord, ApiError>> Database::update_project(Uuid id, ProjectUpdate update) const {
  WEXO_CO_TRY(ProjectRecord current, co_await get_project(id));
  // Checked on the pool before any change: the new list, or the current one when only the gateway
  // changes.
  if (update.binding_ids) {
    // When a new list is given, only that one is checked, since the current one is about to be
    // replaced. An update that names neither bindings nor a gateway skips the check.
    WEXO_CO_CHECK(co_await check_project_bindings(pool(), id, *update.binding_ids));
  } else if (update.gateway_id) {
    WEXO_CO_CHECK(co_await check_project_bindings(pool(), id, current.binding_ids));
  }

  // Captures `id`, `update` and `current` by reference; all three live in this coroutine's frame
  // until the transaction has ended.
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<ProjectRecord, ApiError>> {
    // Constraint-mapped: a slug another App holds is Conflict.
    static constexpr sql::Statement update_row{
        .sqlite =
            "UPDATE projects SET slug = COALESCE($2, slug), name = COALESCE($3, name), "
            "description = CASE WHEN $4 THEN $5 ELSE description END, "
            "gateway_id = COALESCE($6, gateway_id), enabled = COALESCE($7, enabled), "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE id = $1 RETURNING " WEXO_PROJECT_COLUMNS,
        .postgres =
            "UPDATE projects SET slug = COALESCE($2, slug), name = COALESCE($3, name), "
            "description = CASE WHEN $4 THEN $5 ELSE description END, "
            "gateway_id = COALESCE($6, gateway_id), enabled = COALESCE($7, enabled), "
            "updated_at = NOW() WHERE id = $1 RETURNING " WEXO_PROJECT_COLUMNS,
        .maps_constraints = true};
    static constexpr sql::Statement delete_bindings =
        sql::Statement::both("DELETE FROM project_bindings WHERE project_id = $1");
    static constexpr sql::Statement insert_binding =
        sql::Statement::both("INSERT INTO project_bindings (project_id, binding_id) VALUES ($1, $2)");
    static constexpr sql::Statement primary_deployment{
        .sqlite = "SELECT id FROM runtime_deployments WHERE project_id = $1 AND is_primary = 1",
        .postgres = "SELECT id FROM runtime_deployments WHERE project_id = $1 AND is_primary = TRUE"};
    static constexpr sql::Statement delete_assignment =
        sql::Statement::both("DELETE FROM runtime_deployment_gateways WHERE deployment_id = $1 AND gateway_id = $2");
    static constexpr sql::Statement insert_assignment = sql::Statement::both(
        "INSERT INTO runtime_deployment_gateways(deployment_id, gateway_id) VALUES ($1, $2) ON CONFLICT DO NOTHING");

    // Absent fields are bound as NULL, and COALESCE then keeps the old value. That can't work for
    // the description, where NULL is itself a valid new value, so a flag goes with it: (false,
    // NULL) keeps the text, (true, NULL) clears it and (true, "x") stores "x".
    const bool description_given = update.description.has_value();
    const std::optional<std::string> description = description_given ? *update.description : std::nullopt;
    WEXO_CO_TRY(std::optional<ProjectRow> row,
                co_await fetch_optional<ProjectRow>(tx, update_row, id, update.slug, update.name, description_given,
                                                    description, update.gateway_id, update.enabled));
    if (!row) co_return unexpected(ApiError::not_found());  // deleted since it was read

    ProjectRecord record{std::move(*row)};
    if (update.binding_ids) {
      // The old memberships go before the new ones are added, because the plain INSERT has no
      // conflict clause for an id on both lists. Going from [A, B] to [B, C] deletes two rows and
      // inserts two. A list that is present but empty just removes all memberships.
      WEXO_CO_CHECK(co_await execute(tx, delete_bindings, id));
      for (const Uuid& binding_id : *update.binding_ids) {
        WEXO_CO_CHECK(co_await execute(tx, insert_binding, id, binding_id));
      }
      record.binding_ids = *update.binding_ids;
    } else {
      // This is the last use of the old list, so it can be moved out; `current.gateway_id` is a
      // separate field and is still needed below.
      record.binding_ids = std::move(current.binding_ids);
    }

    if (update.gateway_id) {
      WEXO_CO_TRY(std::optional<Uuid> deployment, co_await fetch_optional<Uuid>(tx, primary_deployment, id));
      // Without a primary deployment there is no assignment to move, and the change of the project
      // row stands alone.
      if (deployment) {
        // The old id must come from `current`, as the project row already holds the new one. Other
        // gateways of the deployment stay: if it has g1 and g3 and the App moves from g1 to g2, it
        // ends with g3 and g2. Moving to g3 instead would find that assignment present, and the
        // insert would do nothing.
        WEXO_CO_CHECK(co_await execute(tx, delete_assignment, *deployment, current.gateway_id));
        WEXO_CO_CHECK(co_await execute(tx, insert_assignment, *deployment, *update.gateway_id));
      }
    }
    co_return record;
  });
}

}  // namespace wexo::server::db
