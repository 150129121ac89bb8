// The gateway administration routes through the built program on SQLite and PostgreSQL: pairing
// decisions, revocation (also of a connected gateway), App ownership, apply acknowledgements, the
// two enrollment routes with the ownership transfer, and runtime distribution creation and
// revocation.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/time/rfc3339.hpp"
#include "common/uuid.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "gateway/protocol/machine_proof.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/support/scripted_gateway_client.hpp"

namespace wexo::cli {
namespace gateway_administration_routes_test {

using namespace std::chrono_literals;
using server::auth::DeploymentOperation;

class GatewayAdministration : public wexo::testing::GatewayProgramTest {
 protected:
  GatewayAdministration() : GatewayProgramTest("gateway-admin-routes-key-0123456789", "dep_gateway_admin") {}

  std::string user(const std::string& subject, DeploymentOperation operation = DeploymentOperation::project_write) {
    return credential(subject, {operation});
  }
  server::db::ProjectRecord ownerless_app(const std::string& slug) {
    server::db::NewProject project{.id = Uuid::new_v4(), .slug = slug, .name = "Ownerless"};
    auto created = io_.run(db_->create_project(std::move(project)));
    if (!created) throw std::runtime_error("create_project: " + created.error().debug());
    return std::move(created).value();
  }
  // A pending pairing request of a new machine.
  Uuid pairing(const std::string& machine) {
    static constexpr sql::Statement insert =
        sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
    exec(insert, machine, "key-of-" + machine);
    auto made = io_.run(db_->create_or_reuse_pairing_request(
        machine,
        from_unix_ms(to_unix_ms(std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now())) +
                     600'000)));
    if (!made) throw std::runtime_error("pairing: " + made.error().debug());
    return made->id;
  }
  void authorize_machine(const std::string& machine, std::optional<std::string> owner) {
    auto made = io_.run(db_->create_gateway_authorization("gateway-" + machine, machine, std::move(owner),
                                                          server::auth::issue_gateway_credential(kPepper)));
    if (!made) throw std::runtime_error("create_gateway_authorization: " + made.error().debug());
  }
  using Owner = std::optional<std::string>;
  Owner owner_in(const sql::Statement& statement, const std::string& key) { return value<Owner>(statement, key); }
};

TEST_P(GatewayAdministration, PairingDecisions) {
  const auto approve = [&](const Uuid& id, std::optional<std::string> who = kAsAdmin) {
    return call("POST", "/v1/agent-gateway-pairings/" + id.to_string() + "/approve", std::nullopt, std::move(who));
  };
  const auto reject = [&](const Uuid& id, std::optional<std::string> who = kAsAdmin) {
    return call("POST", "/v1/agent-gateway-pairings/" + id.to_string() + "/reject", std::nullopt, std::move(who));
  };
  // The admin key on a machine without authorization: no owner.
  const Uuid fresh = pairing("machine-fresh");
  const Answer approved = approve(fresh);
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json["pairing"]["status"], "approved");
  EXPECT_TRUE(approved.json["pairing"]["ownerUserId"].is_null());
  EXPECT_TRUE(approved.json["pairing"]["resolvedAt"].is_string());
  const Answer twice = approve(fresh);
  EXPECT_EQ(twice.status, 409) << twice.body;
  EXPECT_EQ(twice.message(), "Gateway pairing request is no longer pending");

  // A machine owned by A: the admin's approval carries A; B is refused, also once it is decided.
  const Uuid owned = pairing("machine-owned");
  authorize_machine("machine-owned", "user-a");
  EXPECT_EQ(approve(owned, user("user-b")).status, 403);
  EXPECT_EQ(reject(owned, user("user-b")).status, 403);
  const Answer by_admin = approve(owned);
  ASSERT_EQ(by_admin.status, 200) << by_admin.body;
  EXPECT_EQ(by_admin.json["pairing"]["ownerUserId"], "user-a");
  EXPECT_EQ(approve(owned, user("user-b")).status, 403);
  EXPECT_EQ(approve(owned, user("user-a")).status, 409);

  // A user on a machine with an ownerless authorization becomes the owner; a read grant is not enough.
  const Uuid adopted = pairing("machine-adopted");
  authorize_machine("machine-adopted", std::nullopt);
  EXPECT_EQ(approve(adopted, user("user-c", DeploymentOperation::project_read)).status, 403);
  const Answer by_user = approve(adopted, user("user-c"));
  ASSERT_EQ(by_user.status, 200) << by_user.body;
  EXPECT_EQ(by_user.json["pairing"]["ownerUserId"], "user-c");

  // Reject clears the owner.
  const Uuid rejected_id = pairing("machine-rejected");
  const Answer rejected = reject(rejected_id, user("user-d"));
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.json["pairing"]["status"], "rejected");
  EXPECT_TRUE(rejected.json["pairing"]["ownerUserId"].is_null());
  EXPECT_EQ(approve(rejected_id).status, 409);

  const Uuid unknown = Uuid::new_v4();
  EXPECT_EQ(approve(unknown, std::nullopt).status, 401);
  EXPECT_EQ(approve(unknown).status, 404);
  EXPECT_EQ(call("POST", "/v1/agent-gateway-pairings/not-a-uuid/approve").status, 400);
}

TEST_P(GatewayAdministration, RevocationEndsTheGatewaysRights) {
  const auto revoke = [&](const std::string& id, std::optional<std::string> who = kAsAdmin) {
    return call("POST", "/v1/agent-gateways/" + id + "/revoke", std::nullopt, std::move(who));
  };
  const Answer short_id = revoke("ab", std::nullopt);
  EXPECT_EQ(short_id.status, 400) << short_id.body;
  EXPECT_EQ(short_id.message(), "invalid agent gateway id length");
  const Answer spaced = revoke("gate%20way", std::nullopt);
  EXPECT_EQ(spaced.status, 400) << spaced.body;
  EXPECT_EQ(spaced.message(), "invalid agent gateway id characters");
  EXPECT_EQ(revoke("gateway-unknown", std::nullopt).status, 401);
  EXPECT_EQ(revoke("gateway-unknown").status, 404);

  const std::string ownerless = "gateway-ownerless";
  const std::string foreign = "gateway-foreign";
  device_token(ownerless);
  device_token(foreign, "user-b");
  EXPECT_EQ(revoke(ownerless, user("user-a", DeploymentOperation::deployment_write)).status, 403);
  EXPECT_EQ(revoke(foreign, user("user-a", DeploymentOperation::deployment_write)).status, 403);
  EXPECT_EQ(revoke(foreign, user("user-b", DeploymentOperation::project_write)).status, 403);
  const Answer by_owner = revoke("%20" + foreign + "%20", user("user-b", DeploymentOperation::deployment_write));
  ASSERT_EQ(by_owner.status, 200) << by_owner.body;
  EXPECT_EQ(by_owner.json["agentGatewayAuthorization"]["gatewayId"], foreign);
  EXPECT_EQ(by_owner.json["agentGatewayAuthorization"]["status"], "revoked");

  // A connected gateway: the session is told and ends; its token no longer authenticates.
  const server::db::ProjectRecord app = add_app("demo", "owner-1");
  const std::string gateway_id = "gateway-connected";
  const gateway::MachineIdentity identity = gateway::MachineIdentity::generate().value();
  static constexpr sql::Statement machine =
      sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
  exec(machine, identity.machine_id, identity.public_key);
  server::db::IssuedGatewayCredential issued = server::auth::issue_gateway_credential(kPepper);
  const std::string token = issued.token;
  ASSERT_TRUE(
      io_.run(db_->create_gateway_authorization(gateway_id, identity.machine_id, std::nullopt, std::move(issued)))
          .has_value());
  assign(deployment(app.id, "development").id, gateway_id);
  EXPECT_EQ(call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, "Bearer " + token).status, 200);

  wexo::testing::ScriptedGatewayClient client(io_.executor(),
                                              "ws://127.0.0.1:" + std::to_string(port_) + "/v1/agent-gateway/connect");
  ASSERT_TRUE(client.wait_for(
      [](const auto& frames) { return !wexo::testing::event_frames(frames, "gateway.challenge").empty(); }));
  const Json payload = client.events("gateway.challenge").front()["payload"];
  const std::uint64_t timestamp = payload.value("timestamp", std::uint64_t{0});
  const std::string proof =
      protocol::build_machine_proof_message(payload.value("audience", ""), payload.value("nonce", ""), timestamp,
                                            timestamp, identity.machine_id, std::nullopt, token);
  protocol::HelloParams params{.protocol = std::string(protocol::WEXO_AGENT_GATEWAY_PROTOCOL),
                               .metadata = Json::object(),
                               .machine = {.id = identity.machine_id,
                                           .public_key = identity.public_key,
                                           .signature = identity.sign_machine_proof(proof).value(),
                                           .signed_at = timestamp},
                               .auth = {.device_token = token}};
  const auto hello =
      protocol::encode_gateway_message(protocol::AgentGatewayMessage(protocol::AgentGatewayMessage::Hello{params}));
  ASSERT_TRUE(hello.has_value());
  ASSERT_TRUE(client.send_text(*hello));
  ASSERT_TRUE(client.wait_for([](const auto& frames) {
    for (const Json& frame : frames)
      if (frame.value("type", "") == "res" && frame.value("id", "") == "gateway.hello") return true;
    return false;
  }));

  const Answer first = revoke(gateway_id);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["agentGatewayAuthorization"]["status"], "revoked");
  EXPECT_TRUE(first.json["agentGatewayAuthorization"]["revokedAt"].is_string());
  EXPECT_FALSE(first.json["agentGatewayAuthorization"].contains("tokenHash"));
  ASSERT_TRUE(client.wait_for(
      [](const auto& frames) { return !wexo::testing::event_frames(frames, "gateway.error").empty(); }));
  const Json error = client.events("gateway.error").front()["payload"];
  EXPECT_EQ(error.dump().find("CREDENTIAL_REVOKED") != std::string::npos, true) << error.dump();
  EXPECT_NE(error.dump().find("The agent gateway credential is no longer active."), std::string::npos) << error.dump();
  EXPECT_TRUE(client.wait_closed());

  const Answer second = revoke(gateway_id);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json["agentGatewayAuthorization"]["revokedAt"],
            first.json["agentGatewayAuthorization"]["revokedAt"]);
  EXPECT_EQ(call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, "Bearer " + token).status, 403);
}

TEST_P(GatewayAdministration, AppOwnershipIsTheAdminKeysAlone) {
  const server::db::ProjectRecord app = ownerless_app("owned-later");
  const std::string path = "/v1/admin/app-ownership/" + app.id.to_string();
  const Answer assigned = call("PATCH", path, R"({"ownerUserId":" u1 "})");
  ASSERT_EQ(assigned.status, 200) << assigned.body;
  EXPECT_EQ(assigned.json["app"]["ownerUserId"], "u1");
  EXPECT_EQ(assigned.json["app"]["projectId"], app.id.to_string());
  EXPECT_EQ(assigned.json["app"]["slug"], "owned-later");
  EXPECT_EQ(assigned.json["app"].size(), 4u);
  // The time is stored in the form of every other write (text order is time order).
  auto fetched = io_.run(db_->get_project(app.id));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().debug();
  EXPECT_EQ(fetched->owner_user_id, "u1");
  EXPECT_GE(fetched->updated_at, app.updated_at);
  if (GetParam() == sql::Dialect::sqlite) {
    static constexpr sql::Statement raw = sql::Statement::both("SELECT updated_at FROM projects WHERE id = $1");
    const std::string text = value<std::string>(raw, app.id);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))) << text;
  }
  // The new owner's credential now reaches the App.
  EXPECT_EQ(
      call("GET", "/v1/apps/" + app.id.to_string(), std::nullopt, user("u1", DeploymentOperation::project_read)).status,
      200);

  EXPECT_EQ(call("PATCH", path, R"({"ownerUserId":")" + std::string(512, 'o') + "\"}").status, 200);
  for (const std::string& body :
       {R"({"ownerUserId":")" + std::string(513, 'o') + "\"}", std::string(R"({"ownerUserId":"   "})")}) {
    const Answer refused = call("PATCH", path, body);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.message(), "invalid ownerUserId");
  }
  EXPECT_EQ(call("PATCH", path, R"({"ownerUserId":"u2"})", user("u1", DeploymentOperation::deployment_write)).status,
            403);
  EXPECT_EQ(call("PATCH", path, R"({"ownerUserId":"u2"})", std::nullopt).status, 401);
  EXPECT_EQ(call("PATCH", "/v1/admin/app-ownership/" + Uuid::new_v4().to_string(), R"({"ownerUserId":"u2"})").status,
            404);
  EXPECT_EQ(call("PATCH", path, R"({"ownerUserId":"u2","x":1})").status, 422);
}

TEST_P(GatewayAdministration, ApplyAcknowledgements) {
  const server::db::ProjectRecord app = add_app("demo", "owner-1");
  const Uuid development = deployment(app.id, "development").id;
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  const std::string token = device_token("gateway-applier");
  assign(development, "gateway-applier");
  const std::string hash = "sha256:" + std::string(64, 'a');
  ASSERT_TRUE(
      io_.run(db_->insert_runtime_release(Uuid::new_v4(), app.id, 1, hash, Json::object(), std::nullopt)).has_value());
  ASSERT_TRUE(io_.run(db_->insert_runtime_release(Uuid::new_v4(), app.id, 2, "sha256:" + std::string(64, 'b'),
                                                  Json::object(), std::nullopt))
                  .has_value());
  const auto ack = [&](const Uuid& deployment_id, std::int64_t version, const std::string& content_hash) {
    return call("POST", "/v1/agent-gateway/runtime-releases/applied",
                R"({"deploymentId":")" + deployment_id.to_string() + R"(","releaseVersion":)" +
                    std::to_string(version) + R"(,"contentHash":")" + content_hash + "\"}",
                token);
  };
  EXPECT_EQ(ack(staging, 1, hash).status, 403);
  EXPECT_EQ(ack(Uuid::new_v4(), 1, hash).status, 403);
  const Answer no_release = ack(development, 1, hash);
  EXPECT_EQ(no_release.status, 409) << no_release.body;
  EXPECT_EQ(no_release.message(), "the deployment release changed before this apply acknowledgement");
  set_active_version(development, 1);
  EXPECT_EQ(ack(development, 2, "sha256:" + std::string(64, 'b')).status, 409);
  const Answer upper = ack(development, 1, "sha256:" + std::string(64, 'A'));
  EXPECT_EQ(upper.status, 409) << upper.body;
  EXPECT_EQ(upper.message(), "the applied release content hash does not match Wexo Server");

  const Answer applied = ack(development, 1, hash);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.body, R"({"applied":true})");
  static constexpr sql::Statement rows = sql::Statement::both(
      "SELECT COUNT(*) FROM runtime_deployment_apply_states WHERE deployment_id = $1 AND gateway_id = $2");
  static constexpr sql::Statement applied_at = sql::Statement::both(
      "SELECT applied_at FROM runtime_deployment_apply_states WHERE deployment_id = $1 AND gateway_id = $2");
  const Timestamp first_at = value<Timestamp>(applied_at, development, std::string("gateway-applier"));
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(ack(development, 1, hash).status, 200);
  EXPECT_EQ(value<std::int64_t>(rows, development, std::string("gateway-applier")), 1);
  EXPECT_GT(value<Timestamp>(applied_at, development, std::string("gateway-applier")), first_at);

  // The body is read before the credential.
  const Answer extra =
      call("POST", "/v1/agent-gateway/runtime-releases/applied",
           R"({"deploymentId":")" + development.to_string() + R"(","releaseVersion":1,"contentHash":"x","more":1})",
           std::nullopt);
  EXPECT_EQ(extra.status, 422) << extra.body;
}

TEST_P(GatewayAdministration, EnrollmentRoutesAndTheOwnershipTransfer) {
  const server::db::ProjectRecord app = ownerless_app("ownerless");
  const Uuid development = deployment(app.id, "development").id;
  const Uuid staging = add_deployment(app.id, "staging", from_unix_ms(2'000'000));
  const std::string guest_owner = "guest:" + app.id.to_string();
  const std::string token = device_token("gateway-member");
  assign(development, "gateway-member");
  device_token("gateway-guest-owned", guest_owner);
  assign(development, "gateway-guest-owned");
  static constexpr sql::Statement credential_row = sql::Statement::both(
      "INSERT INTO agent_gateway_credentials (gateway_id, credential_prefix, credential_hash, owner_user_id) "
      "VALUES ($1, 'wexo_gc_x', $2, $3)");
  exec(credential_row, std::string("gateway-member"), server::auth::tagged_sha256("t", "k", "m"), Owner(guest_owner));
  exec(credential_row, std::string("gateway-guest-owned"), server::auth::tagged_sha256("t", "k", "g"), Owner());

  const std::string gateway_path = "/v1/agent-gateway/deployments/" + development.to_string() + "/enrollments";
  EXPECT_EQ(
      call("POST", "/v1/agent-gateway/deployments/" + staging.to_string() + "/enrollments", std::nullopt, token).status,
      403);
  EXPECT_EQ(call("POST", "/v1/agent-gateway/deployments/not-a-uuid/enrollments", std::nullopt, token).status, 400);
  static constexpr sql::Statement enrollment_owner =
      sql::Statement::both("SELECT owner_user_id FROM agent_gateway_enrollments WHERE id = $1");
  const auto owner_of_enrollment = [&](const Answer& answer) {
    return value<std::string>(enrollment_owner, Uuid::parse(answer.json.value("enrollmentId", "")).value_or(Uuid{}));
  };
  // An App without owner: one owner value on both routes.
  const Answer by_gateway = call("POST", gateway_path, std::nullopt, token);
  ASSERT_EQ(by_gateway.status, 201) << by_gateway.body;
  EXPECT_EQ(by_gateway.json["deployment"], "development");
  EXPECT_EQ(owner_of_enrollment(by_gateway), guest_owner);
  const Answer by_admin = call("POST", "/v1/apps/ownerless/agent-gateway-enrollments");
  ASSERT_EQ(by_admin.status, 201) << by_admin.body;
  EXPECT_EQ(owner_of_enrollment(by_admin), guest_owner);
  EXPECT_EQ(call("POST", "/v1/apps/ownerless/agent-gateway-enrollments", std::nullopt, user("user-a")).status, 403);

  // The App gets an owner: the first gateway request moves the App's records to it.
  ASSERT_EQ(call("PATCH", "/v1/admin/app-ownership/" + app.id.to_string(), R"({"ownerUserId":"user-a"})").status, 200);
  const Answer after = call("POST", gateway_path, std::nullopt, token);
  ASSERT_EQ(after.status, 201) << after.body;
  EXPECT_EQ(owner_of_enrollment(after), "user-a");
  EXPECT_EQ(owner_of_enrollment(by_admin), "user-a");
  static constexpr sql::Statement authorization_owner =
      sql::Statement::both("SELECT owner_user_id FROM agent_gateway_authorizations WHERE gateway_id = $1");
  static constexpr sql::Statement credential_owner =
      sql::Statement::both("SELECT owner_user_id FROM agent_gateway_credentials WHERE gateway_id = $1");
  EXPECT_EQ(owner_in(authorization_owner, "gateway-member"), "user-a");
  EXPECT_EQ(owner_in(authorization_owner, "gateway-guest-owned"), "user-a");
  EXPECT_EQ(owner_in(credential_owner, "gateway-member"), "user-a");
  EXPECT_EQ(owner_in(credential_owner, "gateway-guest-owned"), std::nullopt);  // ownerless credentials stay
  // The App route now issues for the owner.
  const Answer by_owner = call("POST", "/v1/apps/ownerless/agent-gateway-enrollments", std::nullopt, user("user-a"));
  ASSERT_EQ(by_owner.status, 201) << by_owner.body;
  EXPECT_EQ(owner_of_enrollment(by_owner), "user-a");

  // A gateway of another user in the owned App: 403, nothing changed.
  const std::string foreign_token = device_token("gateway-foreign", "user-b");
  assign(development, "gateway-foreign");
  EXPECT_EQ(call("POST", gateway_path, std::nullopt, foreign_token).status, 403);
  EXPECT_EQ(owner_in(authorization_owner, "gateway-foreign"), "user-b");

  // The App route: 401 before the lookup, 404 for an unknown App or one without primary deployment.
  EXPECT_EQ(call("POST", "/v1/apps/nothing/agent-gateway-enrollments", std::nullopt, std::nullopt).status, 401);
  EXPECT_EQ(call("POST", "/v1/apps/nothing/agent-gateway-enrollments").status, 404);
  EXPECT_EQ(call("POST", "/v1/apps/ownerless/agent-gateway-enrollments", std::nullopt, user("deployment-admin")).status,
            403);
  static constexpr sql::Statement demote =
      sql::Statement::both("UPDATE runtime_deployments SET is_primary = $2 WHERE id = $1");
  exec(demote, development, false);
  EXPECT_EQ(call("POST", "/v1/apps/ownerless/agent-gateway-enrollments").status, 404);
}

TEST_P(GatewayAdministration, RuntimeDistributions) {
  const server::db::ProjectRecord app = add_app("demo", "owner-1");
  add_app("other", "owner-2");
  ASSERT_EQ(call("POST", "/v1/apps/demo/deployments", R"({"name":"staging"})").status, 201);
  const std::string path = "/v1/apps/demo/runtime-distributions";
  const Answer kiosk = call("POST", path, R"({"name":"  Kiosk  "})", user("owner-1"));
  ASSERT_EQ(kiosk.status, 201) << kiosk.body;
  const Json& created = kiosk.json["distribution"];
  EXPECT_EQ(created["name"], "Kiosk");
  EXPECT_EQ(created["maxGateways"], 1000);
  EXPECT_EQ(created["status"], "active");
  EXPECT_TRUE(created["revokedAt"].is_null());
  EXPECT_EQ(created["deploymentId"], deployment(app.id, "development").id.to_string());
  const std::string public_id = created.value("publicId", "");
  EXPECT_TRUE(std::regex_match(public_id, std::regex("^wexo_di_[0-9a-f]{64}$"))) << public_id;

  const Answer staged = call("POST", path, R"({"name":"Staged","deployment":" STAGING ","maxGateways":100000})");
  ASSERT_EQ(staged.status, 201) << staged.body;
  EXPECT_EQ(staged.json["distribution"]["deploymentId"], deployment(app.id, "staging").id.to_string());
  EXPECT_NE(staged.json["distribution"]["publicId"], created["publicId"]);

  std::string multibyte;
  for (int i = 0; i < 128; ++i) multibyte += "\xC3\xA9";
  EXPECT_EQ(call("POST", path, R"({"name":")" + multibyte + "\"}").status, 201);
  const std::string name_message = "runtime distribution name must contain between 1 and 128 characters";
  for (const std::string& body :
       {R"({"name":")" + multibyte + "x\"}", std::string(R"({"name":"a\tb"})"), std::string(R"({"name":"   "})")}) {
    const Answer refused = call("POST", path, body);
    EXPECT_EQ(refused.status, 400) << body << " " << refused.body;
    EXPECT_EQ(refused.message(), name_message);
  }
  for (const char* limit : {"0", "-1", "100001"}) {
    const Answer refused = call("POST", path, std::string(R"({"name":"K","maxGateways":)") + limit + "}");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.message(), "maxGateways must be between 1 and 100000");
  }
  EXPECT_EQ(call("POST", path, R"({"name":"K","maxGateways":1.5})").status, 422);
  EXPECT_EQ(call("POST", path, R"({"name":"K","deployment":"a--b"})").status, 400);
  EXPECT_EQ(call("POST", path, R"({"name":"K","deployment":"production"})").status, 404);
  EXPECT_EQ(call("POST", path, R"({"name":"K"})", user("owner-1", DeploymentOperation::project_read)).status, 403);
  EXPECT_EQ(call("POST", path, R"({"name":"K"})", std::nullopt).status, 401);

  // Registration admits gateways until the distribution is revoked.
  static constexpr sql::Statement machine =
      sql::Statement::both("INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2)");
  exec(machine, std::string("machine-kiosk-1"), std::string("key-kiosk-1"));
  exec(machine, std::string("machine-kiosk-2"), std::string("key-kiosk-2"));
  ASSERT_TRUE(io_.run(db_->register_distribution_gateway(public_id, "machine-kiosk-1", "gateway-kiosk-1")).has_value());

  const std::string id = created.value("id", "");
  const Answer foreign = call("POST", "/v1/apps/other/runtime-distributions/" + id + "/revoke");
  EXPECT_EQ(foreign.status, 404) << foreign.body;
  const Answer revoked = call("POST", path + "/" + id + "/revoke", std::nullopt, user("owner-1"));
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(revoked.json["distribution"]["status"], "revoked");
  EXPECT_TRUE(revoked.json["distribution"]["revokedAt"].is_string());
  const Answer again = call("POST", path + "/" + id + "/revoke");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["distribution"]["revokedAt"], revoked.json["distribution"]["revokedAt"]);
  EXPECT_EQ(call("POST", path + "/" + Uuid::new_v4().to_string() + "/revoke").status, 404);
  EXPECT_EQ(call("POST", path + "/not-a-uuid/revoke").status, 400);
  auto refused = io_.run(db_->register_distribution_gateway(public_id, "machine-kiosk-2", "gateway-kiosk-2"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), server::ApiError::Kind::Unauthorized);
}

INSTANTIATE_TEST_SUITE_P(Dialects, GatewayAdministration,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace gateway_administration_routes_test
}  // namespace wexo::cli
