#pragma once
// A migrated Server database (either dialect) with helpers for deployments and their gateway
// assignments, for the tests of the deployment, release and placement methods.

#include <string>
#include <utility>

#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::testing {

class DeploymentFixture : public DatabaseFixture {
 protected:
  // The App's deployment of that name; it must exist.
  server::db::RuntimeDeploymentRow deployment(const Uuid& project_id, std::string name) {
    auto row = run(db().get_deployment_by_name(project_id, std::move(name)));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : server::db::RuntimeDeploymentRow{};
  }
  // The App row as stored now.
  server::db::ProjectRecord project(const Uuid& id) {
    auto row = run(db().get_project(id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : server::db::ProjectRecord{};
  }
  // A non-primary deployment created (and last updated) at `created_at`.
  Uuid add_deployment(const Uuid& project_id, std::string name, Timestamp created_at,
                      bool remote_invocation_enabled = false) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO runtime_deployments (id, project_id, name, remote_invocation_enabled, created_at, updated_at) "
        "VALUES ($1, $2, $3, $4, $5, $5)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, project_id, name, remote_invocation_enabled, created_at);
    return id;
  }
  void assign(const Uuid& deployment_id, std::string gateway_id, Timestamp at = from_unix_ms(1'000'000)) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id, created_at) VALUES ($1, $2, $3)");
    exec(q, deployment_id, gateway_id, at);
  }
  // When the gateway was assigned to the deployment; none when it is not.
  std::optional<Timestamp> assigned_at(const Uuid& deployment_id, const std::string& gateway_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT created_at FROM runtime_deployment_gateways WHERE deployment_id = $1 AND gateway_id = $2");
    auto row = run(db().pool().fetch_optional<Timestamp>(q, deployment_id, gateway_id));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? *row : std::nullopt;
  }
  // Moves the App's and its deployments' updated_at back to `at`.
  void age(const Uuid& project_id, Timestamp at) {
    static constexpr sql::Statement deployments =
        sql::Statement::both("UPDATE runtime_deployments SET updated_at = $2 WHERE project_id = $1");
    static constexpr sql::Statement app = sql::Statement::both("UPDATE projects SET updated_at = $2 WHERE id = $1");
    exec(deployments, project_id, at);
    exec(app, project_id, at);
  }
};

}  // namespace wexo::testing
