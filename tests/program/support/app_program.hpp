#pragma once
// The built program as a Server for the App, deployment and release routes: ServerProgramTest with
// statements of the test's own on the same store for gateway authorizations, deployments and
// releases.

#include <optional>
#include <string>
#include <vector>

#include "server/auth/gateway_credential.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"
#include "tests/program/support/server_program.hpp"

namespace wexo::testing {

class AppProgramTest : public ServerProgramTest {
 protected:
  using ServerProgramTest::ServerProgramTest;

  template <typename... A>
  void exec(const sql::Statement& statement, const A&... args) {
    auto done = io_.run(db_->pool().execute(statement, args...));
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }
  template <typename T, typename... A>
  T value(const sql::Statement& statement, const A&... args) {
    auto read = io_.run(db_->pool().fetch_one<T>(statement, args...));
    if (!read) throw std::runtime_error("fetch_one: " + read.error().debug());
    return std::move(read).value();
  }

  // An active authorization of a new machine for the gateway, owned by `owner` when given.
  void add_gateway(const std::string& gateway_id, std::optional<std::string> owner = std::nullopt) {
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(machine, "machine-" + gateway_id, "key-of-" + gateway_id);
    auto made = io_.run(db_->create_gateway_authorization(gateway_id, "machine-" + gateway_id, std::move(owner),
                                                          server::auth::issue_gateway_credential("test-pepper")));
    ASSERT_TRUE(made.has_value()) << made.error().debug();
  }
  void revoke_gateway(const std::string& gateway_id) {
    static constexpr sql::Statement q{
        "UPDATE agent_gateway_authorizations SET status = 'revoked', revoked_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
        "'now') WHERE gateway_id = $1",
        "UPDATE agent_gateway_authorizations SET status = 'revoked', revoked_at = NOW() WHERE gateway_id = $1"};
    exec(q, gateway_id);
  }

  // The App's deployments, primary first.
  std::vector<server::db::RuntimeDeploymentRow> deployments(const Uuid& app) {
    auto listed = io_.run(db_->list_deployments(app));
    if (!listed) throw std::runtime_error("list_deployments: " + listed.error().debug());
    return std::move(listed).value();
  }
  std::vector<std::string> gateways_of(const Uuid& deployment) {
    auto listed = io_.run(db_->list_deployment_gateway_ids(deployment));
    if (!listed) throw std::runtime_error("list_deployment_gateway_ids: " + listed.error().debug());
    return std::move(listed).value();
  }
};

}  // namespace wexo::testing
