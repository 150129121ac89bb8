// A version going live through the built program tells the Agent Gateways connected to it over
// /v1/agent-gateway/connect: one "runtime.config.changed" event for a gateway of the primary
// deployment, none for a gateway of another deployment; on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/json/codec.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "runtime/manifest/release.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/program/support/live_gateway.hpp"

namespace wexo::cli {
namespace profile_version_gateway_notice_test {

using wexo::testing::LiveGateway;

// Fixture that adds live gateway connections to the server program. connect() stores a machine,
// its authorization and its assignment, then opens the socket; the test makes changes over HTTP
// and reads the events that each socket received. Absence is shown by counting events before and
// after a change that is sure to send one.
class ProfileVersionGatewayNotice : public wexo::testing::GatewayProgramTest {
 protected:
  ProfileVersionGatewayNotice()
      : GatewayProgramTest("profile-version-notice-admin-key-0123", "dep_profile_version_notice") {}

  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v1/agent-gateway/connect"; }

  // A gateway authorized for a new machine, assigned to the deployment, connected and welcomed.
  std::unique_ptr<LiveGateway> connect(const std::string& gateway_id, const Uuid& deployment_id) {
    // The machine row is stored before the authorization that refers to its id. The identity stays
    // here until the row is written and is then moved into the client, which connects as that same
    // machine.
    gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
    static constexpr sql::Statement machine =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(machine, identity.machine_id, identity.public_key);
    server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
    // Copied out first because the credential is moved into the database call below, after which
    // its token could no longer be relied on.
    const std::string token = issued.token;
    auto made =
        io_.run(db_->create_gateway_authorization(gateway_id, identity.machine_id, std::nullopt, std::move(issued)));
    // The function returns a value, so a fatal assertion is not possible. Throwing stops the test
    // before it connects with a credential that was not stored.
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
    // Assigned before the socket opens, so the gateway already belongs to its deployment when it
    // says hello.
    assign(deployment_id, gateway_id);
    auto live = std::make_unique<LiveGateway>(io_.executor(), ws_url(), std::move(identity), token);
    EXPECT_TRUE(live->hello()) << gateway_id;
    return live;
  }
};

TEST_P(ProfileVersionGatewayNotice, OnlyThePrimaryDeploymentsGatewayHearsOfIt) {
  const server::db::ProjectRecord app = add_app("demo", "owner-1");
  const Uuid primary = deployment(app.id, "development").id;
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  // The release holds the agent "helper" on "p1", matching the profile added below, and is made
  // active so that the primary deployment has something to build the next release from.
  runtime::RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = "demo";
  manifest.providers.push_back({"p1", "openai-compatible", {"chat"}, Json(nullptr), {}});
  manifest.agents.push_back({"helper", "Helper", "p1", {"chat"}, Json::object()});
  runtime::RuntimeRelease release = runtime::RuntimeRelease::create(1, manifest).value();
  auto stored = io_.run(db_->insert_runtime_release(Uuid::new_v4(), app.id, 1, release.content_hash,
                                                    json::to_value(release.manifest), std::nullopt));
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  set_active_version(primary, 1);
  const Uuid profile = add_profile(app.id, "helper", {"chat"});
  auto versions = io_.run(db_->list_profile_versions(profile));
  // The profile comes with exactly one version, and that is the one activated below.
  ASSERT_TRUE(versions.has_value() && versions->size() == 1u);

  std::unique_ptr<LiveGateway> on_primary = connect("gw-primary", primary);
  std::unique_ptr<LiveGateway> on_staging = connect("gw-staging", staging);
  // Events may already have arrived while connecting, so later checks are relative to these counts
  // and do not assume zero.
  const std::size_t primary_before = on_primary->config_changes();
  const std::size_t staging_before = on_staging->config_changes();

  const Answer live = call("POST", "/v1/apps/demo/profiles/" + profile.to_string() + "/versions/" +
                                       (*versions)[0].id.to_string() + "/activate");
  ASSERT_EQ(live.status, 200) << live.body;
  // The event arrives on the socket independently of the HTTP answer, so the test has to wait for
  // it and cannot read the count at once.
  ASSERT_TRUE(on_primary->client.wait_for([&](const auto& frames) {
    return wexo::testing::event_frames(frames, "runtime.config.changed").size() > primary_before;
  }));
  // The wait only proves that at least one event came. The exact count then rules out a duplicate
  // among those received so far, and the payload must name the primary deployment alone.
  const std::vector<Json> changes = on_primary->client.events("runtime.config.changed");
  ASSERT_EQ(changes.size(), primary_before + 1);
  EXPECT_EQ(changes.back()["payload"]["deploymentIds"], Json::array({primary.to_string()}));

  // The staging gateway hears nothing of it: a later event proves its queue was read past the go-live.
  const Answer settled = call("PATCH", "/v1/apps/demo/deployments/staging", R"({"traceMode":"full"})");
  ASSERT_EQ(settled.status, 200) << settled.body;
  // Suppose the count before was 0 and the go-live had wrongly reached staging. That event would
  // come first, so either the count would be 2 or the only event would name the primary
  // deployment, and one of the checks below would fail.
  ASSERT_TRUE(on_staging->client.wait_for([&](const auto& frames) {
    return wexo::testing::event_frames(frames, "runtime.config.changed").size() > staging_before;
  }));
  const std::vector<Json> staging_changes = on_staging->client.events("runtime.config.changed");
  ASSERT_EQ(staging_changes.size(), staging_before + 1);
  EXPECT_EQ(staging_changes.back()["payload"]["deploymentIds"], Json::array({staging.to_string()}));
  // The change to staging must not reach the primary's gateway either, so its count stays at the
  // one event from the go-live.
  EXPECT_EQ(on_primary->config_changes(), primary_before + 1);
}

// The notice is checked once per dialect, each run with its own fixture and its own pair of
// gateways.
INSTANTIATE_TEST_SUITE_P(BothDialects, ProfileVersionGatewayNotice,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace profile_version_gateway_notice_test
}  // namespace wexo::cli
