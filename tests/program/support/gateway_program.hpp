#pragma once
// The built program as a Server for the routes an Agent Gateway calls with its device token:
// AppProgramTest with a known API-key pepper, so that the test can issue device tokens the program
// accepts, and statements for deployments, assignments, profiles and App bindings.

#include <optional>
#include <string>
#include <vector>

#include "server/auth/gateway_credential.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/program/support/app_program.hpp"

namespace wexo::testing {

class GatewayProgramTest : public AppProgramTest {
 protected:
  using AppProgramTest::AppProgramTest;

  static constexpr std::string_view kPepper = "gateway-program-pepper-0123456789";

  void prepare_home() override { home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper)); }

  // An active authorization of a new machine for the gateway, owned by `owner` when given; the
  // Authorization header value of its device token.
  std::string device_token(const std::string& gateway_id, std::optional<std::string> owner = std::nullopt) {
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(machine, "machine-" + gateway_id, "key-of-" + gateway_id);
    server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
    std::string token = issued.token;
    auto made = io_.run(
        db_->create_gateway_authorization(gateway_id, "machine-" + gateway_id, std::move(owner), std::move(issued)));
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
    return "Bearer " + token;
  }

  // The App's deployment of that name.
  server::db::RuntimeDeploymentRow deployment(const Uuid& app, const std::string& name) {
    auto row = io_.run(db_->get_deployment_by_name(app, name));
    if (!row) throw std::runtime_error("get_deployment_by_name: " + row.error().debug());
    return std::move(row).value();
  }
  // A non-primary deployment created at `created_at`.
  Uuid add_deployment(const Uuid& app, const std::string& name, Timestamp created_at) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO runtime_deployments (id, project_id, name, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)");
    const Uuid id = Uuid::new_v4();
    exec(q, id, app, name, created_at);
    return id;
  }
  void set_created_at(const Uuid& deployment_id, Timestamp at) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_deployments SET created_at = $2 WHERE id = $1");
    exec(q, deployment_id, at);
  }
  void assign(const Uuid& deployment_id, const std::string& gateway_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ($1, $2)");
    exec(q, deployment_id, gateway_id);
  }
  void set_config_sync(const Uuid& deployment_id, bool enabled) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_deployments SET config_sync_enabled = $2 WHERE id = $1");
    exec(q, deployment_id, enabled);
  }
  // Sets the active version as stored, without checking that the release exists.
  void set_active_version(const Uuid& deployment_id, std::optional<std::int64_t> version) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_deployments SET active_release_version = $2 WHERE id = $1");
    exec(q, deployment_id, version);
  }
  std::optional<std::int64_t> active_version(const Uuid& deployment_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT active_release_version FROM runtime_deployments WHERE id = $1");
    return value<std::optional<std::int64_t>>(q, deployment_id);
  }

  // A profile of the App; with `kinds`, a first version (made active) with one capability per kind.
  Uuid add_profile(const Uuid& app, const std::string& slug, const std::vector<std::string>& kinds = {}) {
    const Uuid id = Uuid::new_v4();
    auto made = io_.run(db_->create_profile(id, app, slug, "Profile " + slug, std::nullopt));
    if (!made) throw std::runtime_error("create_profile: " + made.error().debug());
    if (kinds.empty()) return id;
    server::db::NewProfileVersion version;
    for (const std::string& kind : kinds) {
      version.capabilities.push_back(
          {.kind = kind, .provider_type = "openai-compatible", .provider_key = "p1", .resource_id = "model-" + kind});
    }
    auto versioned = io_.run(db_->create_profile_version(id, version));
    if (!versioned) throw std::runtime_error("create_profile_version: " + versioned.error().debug());
    return id;
  }
  // A binding of the profile, listed on the App.
  Uuid add_app_binding(const Uuid& app, const Uuid& profile, const std::string& agent) {
    const Uuid id = Uuid::new_v4();
    auto made = io_.run(db_->create_binding(server::db::NewBinding{
        .id = id, .profile_id = profile, .provider = "openclaw", .gateway_id = "gw-x", .agent_id = agent}));
    if (!made) throw std::runtime_error("create_binding: " + made.error().debug());
    auto listed = io_.run(db_->add_project_binding(app, id));
    if (!listed) throw std::runtime_error("add_project_binding: " + listed.error().debug());
    return id;
  }
};

}  // namespace wexo::testing
