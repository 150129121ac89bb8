// The routes an admitted Agent Gateway reads its deployments through, on the built program with
// SQLite and PostgreSQL: the runtime configuration, the agent roster and the first runtime release
// bootstrap, each reply read back with the gateway's own readers. What connected gateways are told
// after a bootstrap is shown in-process (tests/server/api/runtime_release_bootstrap_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/time/timestamp.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/control/runtime_config_records.hpp"
#include "runtime/manifest/encoding.hpp"
#include "runtime/manifest/release.hpp"
#include "server/db/release_rows.hpp"
#include "tests/program/support/gateway_program.hpp"
#include "tests/support/runtime_manifests.hpp"

namespace wexo::cli {
namespace gateway_runtime_routes_test {

// The canonical text of a valid manifest of the App `project_id`; `model` tells two apart.
std::string manifest_text(const std::string& project_id, const std::string& model = "gpt-small") {
  // The small manifest must have at least one provider, since the model is written into the first.
  // The project_id is the text a manifest carries, which the bootstrap route compares with the
  // App's slug, not with its Uuid.
  runtime::RuntimeManifest manifest = wexo::testing::small_manifest();
  manifest.project_id = project_id;
  manifest.providers[0].resources["model"] = model;
  return runtime::encode_runtime_manifest(manifest).value();
}

Json manifest_json(const std::string& project_id, const std::string& model = "gpt-small") {
  // Parsed from the canonical text, so that this value and manifest_text describe the same
  // content.
  return json::read_json(manifest_text(project_id, model)).value();
}

class GatewayRuntimeRoutes : public wexo::testing::GatewayProgramTest {
 protected:
  GatewayRuntimeRoutes() : GatewayProgramTest("gateway-runtime-admin-key-0123456789", "dep_gateway_runtime") {}

  // A stored release of the App with a real manifest; its content hash is the manifest's.
  server::db::RuntimeReleaseRow add_release(const Uuid& app, std::int64_t version, const std::string& project_id,
                                            const std::string& model) {
    // The same project_id and model give the same content hash again, and another model gives a
    // different one. The bootstrap test relies on this to tell a stored release from a new one.
    const Json manifest = manifest_json(project_id, model);
    const std::string hash =
        runtime::RuntimeManifest::from_json(manifest_text(project_id, model))->content_hash().value();
    auto made = io_.run(db_->insert_runtime_release(Uuid::new_v4(), app, version, hash, manifest, "operator"));
    // Throws because a function with a return value cannot use ASSERT. GoogleTest reports the
    // exception as a failure and the test ends there, whereas the EXPECT helpers below let it
    // continue.
    if (!made) throw std::runtime_error("insert_runtime_release: " + made.error().debug());
    return std::move(made).value();
  }
  // Counts per App and not per deployment, which lets the tests show that a repeated, adopted or
  // refused bootstrap adds no release.
  std::size_t release_count(const Uuid& app) {
    auto listed = io_.run(db_->list_runtime_releases(app));
    if (!listed) throw std::runtime_error("list_runtime_releases: " + listed.error().debug());
    return listed->size();
  }
  // Asks anew on each call, so a test can change a row and call it again to see the effect. If the
  // reply cannot be parsed, a failure is recorded and an empty configuration returned.
  control::GatewayRuntimeConfiguration configuration(const std::string& token) {
    const Answer answer = call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto parsed = control::parse_gateway_runtime_configuration(answer.body);
    EXPECT_TRUE(parsed.has_value()) << answer.body;
    return parsed ? std::move(parsed).value() : control::GatewayRuntimeConfiguration{};
  }
  control::GatewayRuntimeAgents agents(const std::string& token) {
    const Answer answer = call("GET", "/v1/agent-gateway/runtime-agents", std::nullopt, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto parsed = control::parse_gateway_runtime_agents(answer.body);
    EXPECT_TRUE(parsed.has_value()) << answer.body;
    return parsed ? std::move(parsed).value() : control::GatewayRuntimeAgents{};
  }
  // The token has no default, unlike in call(), so that a test states whether it sends one;
  // nullopt sends the request without credential.
  Answer bootstrap(const std::string& body, const std::optional<std::string>& token) {
    return call("POST", "/v1/agent-gateway/runtime-releases/bootstrap", body, token);
  }
  static std::string offer(const Uuid& deployment, const std::string& manifest, const std::string& key = "manifest") {
    // The manifest is inserted as raw JSON, not as a quoted string, so its white space and key
    // order reach the server unchanged. An id X with the manifest {} gives
    // {"deploymentId":"X","manifest":{}}.
    return R"({"deploymentId":")" + deployment.to_string() + R"(",")" + key + R"(":)" + manifest + "}";
  }
};

TEST_P(GatewayRuntimeRoutes, RoutesRefuseCallersWithoutAValidDeviceToken) {
  for (const std::string path : {"/v1/agent-gateway/runtime-config", "/v1/agent-gateway/runtime-agents"}) {
    EXPECT_EQ(call("GET", path, std::nullopt, std::nullopt).status, 401) << path;
    // This token differs from the one below only in the lower-case scheme, and the answer changes
    // from 403 to 401: the scheme is compared with regard to case.
    EXPECT_EQ(call("GET", path, std::nullopt, "bearer " + std::string(kGatewayCredentialPrefix) + std::string(64, 'a'))
                  .status,
              401)
        << path;
    // The token has the right form but belongs to no gateway. That is 403, while a request without
    // a usable device token is 401.
    const Answer unknown =
        call("GET", path, std::nullopt, "Bearer " + std::string(kGatewayCredentialPrefix) + std::string(64, 'a'));
    EXPECT_EQ(unknown.status, 403) << path << ": " << unknown.body;
    EXPECT_EQ(call("GET", path).status, 401) << path << ": the admin key is no device token";
  }
  // The token is issued before the gateway is revoked, so the refusal comes from the revocation
  // and not from a bad token.
  const std::string token = device_token("gw-revoked");
  revoke_gateway("gw-revoked");
  EXPECT_EQ(call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, token).status, 403);
}

TEST_P(GatewayRuntimeRoutes, ConfigurationListsEveryAssignedDeploymentOldestFirst) {
  const std::string token = device_token("gw-1");
  const Answer empty = call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, token);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // Comparing the whole body shows that a gateway without deployments gets an empty list and not
  // an error, and it fixes the key order as well.
  EXPECT_EQ(empty.body, R"({"deployments":[],"gatewayId":"gw-1"})");

  // Created directly, without owner, so that project_claimed is false for this App at first and
  // true for the other.
  server::db::NewProject ownerless{.id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = "demo", .name = "Demo"};
  const server::db::ProjectRecord demo = io_.run(db_->create_project(ownerless)).value();
  const server::db::ProjectRecord other = add_app("other", "user-2", "Other");
  const Uuid demo_dev = deployment(demo.id, "development").id;
  const Uuid other_dev = deployment(other.id, "development").id;
  // The times run against the order of creation: "other" is made second but gets the smaller time.
  // It must therefore come first in the reply, which neither the creation nor the assignment order
  // would give.
  set_created_at(other_dev, from_unix_ms(1'600'000'000'000));
  set_created_at(demo_dev, from_unix_ms(1'700'000'000'000));
  assign(demo_dev, "gw-1");
  assign(other_dev, "gw-1");
  // Only demo gets a binding, so the empty list of the other deployment shows that bindings are
  // not mixed between Apps.
  const Uuid binding = add_app_binding(demo.id, add_profile(demo.id, "helper"), "agent-1");

  // demo: config sync on with an active release; other: an active release but config sync off.
  const server::db::RuntimeReleaseRow release = add_release(demo.id, 1, "demo", "gpt-small");
  set_active_version(demo_dev, 1);
  // Both Apps have a release with version 1, so version numbers are counted per App.
  add_release(other.id, 1, "other", "gpt-small");
  set_active_version(other_dev, 1);
  // The release stays active while sync is off, so its absence from the reply can only come from
  // this switch.
  set_config_sync(other_dev, false);
  static constexpr sql::Statement full =
      sql::Statement::both("UPDATE runtime_deployments SET trace_mode = 'full' WHERE id = $1");
  exec(full, other_dev);

  const control::GatewayRuntimeConfiguration config = configuration(token);
  EXPECT_EQ(config.gateway_id, "gw-1");
  // Stops the test if the count is wrong, because the entries are read by index below.
  ASSERT_EQ(config.deployments.size(), 2u);
  const control::RuntimeDeploymentConfiguration& first = config.deployments[0];
  EXPECT_EQ(first.deployment_id, other_dev);
  EXPECT_EQ(first.deployment, "development");
  EXPECT_EQ(first.project_id, other.id);
  EXPECT_EQ(first.app_id, other.app_id);
  EXPECT_EQ(first.project_slug, "other");
  EXPECT_EQ(first.project_name, "Other");
  EXPECT_TRUE(first.project_claimed);
  EXPECT_TRUE(first.is_primary);
  EXPECT_TRUE(first.binding_ids.empty());
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces. The values false and "full" are the sync switch and the trace
  // mode set above.
  EXPECT_EQ(first.policies, (control::RuntimeDeploymentPolicies{false, "full", false}));
  EXPECT_FALSE(first.release.has_value()) << "config sync off hides the active release";

  const control::RuntimeDeploymentConfiguration& second = config.deployments[1];
  EXPECT_EQ(second.deployment_id, demo_dev);
  EXPECT_EQ(second.project_slug, "demo");
  EXPECT_EQ(second.app_id, demo.app_id);
  EXPECT_FALSE(second.project_claimed);
  EXPECT_EQ(second.binding_ids, std::vector<Uuid>{binding});
  // Nothing was set on this deployment apart from its release, time and assignment, so sync on and
  // "summary" are what a deployment starts with.
  EXPECT_EQ(second.policies, (control::RuntimeDeploymentPolicies{true, "summary", false}));
  ASSERT_TRUE(second.release.has_value());
  EXPECT_EQ(second.release->version, 1u);
  EXPECT_EQ(second.release->content_hash, release.content_hash);
  EXPECT_TRUE(second.release->validate().has_value()) << "the manifest comes back as stored";
  const Answer raw = call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, token);
  // Both sides pass through the same writer, so the comparison covers the whole manifest without
  // depending on the white space of the reply.
  EXPECT_EQ(json::write_json(raw.json["deployments"][1]["release"]["manifest"]), json::write_json(release.manifest));

  // The App's owner shows as a claim; a dangling active version fails the whole request.
  static constexpr sql::Statement own = sql::Statement::both("UPDATE projects SET owner_user_id = $2 WHERE id = $1");
  // The next request already shows the new owner, so the configuration follows the table and is
  // not fixed when the gateway is assigned.
  exec(own, demo.id, std::string("user-9"));
  EXPECT_TRUE(configuration(token).deployments[1].project_claimed);
  // Only version 1 exists for demo. The other deployment is still in order, but the gateway gets
  // no partial list.
  set_active_version(demo_dev, 9);
  const Answer dangling = call("GET", "/v1/agent-gateway/runtime-config", std::nullopt, token);
  EXPECT_EQ(dangling.status, 404) << dangling.body;
  EXPECT_EQ(dangling.message(), "resource not found");
  // With config sync off the dangling version is never read.
  set_config_sync(demo_dev, false);
  EXPECT_EQ(configuration(token).deployments.size(), 2u);
}

TEST_P(GatewayRuntimeRoutes, AgentsListActiveProfilesBySlugBytes) {
  const std::string token = device_token("gw-1");
  EXPECT_EQ(call("GET", "/v1/agent-gateway/runtime-agents", std::nullopt, token).body,
            R"({"deployments":[],"gatewayId":"gw-1"})");
  const server::db::ProjectRecord demo = add_app("demo", "owner-1", "Demo");
  const Uuid dev = deployment(demo.id, "development").id;
  // The creation time lies far in the future, so this deployment sorts after the development one,
  // which is created with the current time.
  const Uuid staging = add_deployment(demo.id, "staging", from_unix_ms(4'000'000'000'000));
  assign(dev, "gw-1");
  assign(staging, "gw-1");
  // Sync is switched off for one of the two deployments, yet both are expected to list the same
  // agents: the switch hides releases, not the roster.
  set_config_sync(dev, false);
  // "chat" is given twice to show that the reply names each kind once.
  const Uuid beta = add_profile(demo.id, "beta", {"embedding", "chat", "chat"});
  const Uuid alpha = add_profile(demo.id, "alpha", {"chat"});
  // Created last of the three but expected first: the byte of "9" (0x39) is lower than that of "a"
  // (0x61).
  const Uuid digit = add_profile(demo.id, "9lives", {"chat"});
  // Added without capabilities and expected to be missing from the roster.
  add_profile(demo.id, "draft");
  // Has a capability like the listed profiles, so only archived_at can be what removes it.
  const Uuid archived = add_profile(demo.id, "archived", {"chat"});
  // The dialects need separate texts because their functions for the current time differ. The
  // SQLite one writes a UTC text with milliseconds and a closing Z.
  static constexpr sql::Statement archive{
      "UPDATE agent_profiles SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
      "UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1"};
  exec(archive, archived);

  const control::GatewayRuntimeAgents roster = agents(token);
  EXPECT_EQ(roster.gateway_id, "gw-1");
  ASSERT_EQ(roster.deployments.size(), 2u);
  EXPECT_EQ(roster.deployments[0].deployment_id, dev);
  EXPECT_TRUE(roster.deployments[0].is_primary);
  EXPECT_EQ(roster.deployments[1].deployment_id, staging);
  EXPECT_EQ(roster.deployments[1].deployment, "staging");
  for (const control::RuntimeDeploymentAgents& listed : roster.deployments) {
    EXPECT_EQ(listed.project_id, demo.id);
    EXPECT_EQ(listed.project_slug, "demo");
    EXPECT_EQ(listed.project_name, "Demo");
    // Five profiles were added, and the draft and the archived one drop out. The size is asserted
    // because the agents are read by index.
    ASSERT_EQ(listed.agents.size(), 3u);
    EXPECT_EQ(listed.agents[0], (control::RuntimeProjectAgent{digit, "9lives", "Profile 9lives", {"chat"}}));
    EXPECT_EQ(listed.agents[1], (control::RuntimeProjectAgent{alpha, "alpha", "Profile alpha", {"chat"}}));
    EXPECT_EQ(listed.agents[2].id, beta);
    // Sorted in a copy, as the test makes no demand on the order of the kinds.
    std::vector<std::string> kinds = listed.agents[2].capabilities;
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"chat", "embedding"})) << "each kind once";
  }
}

TEST_P(GatewayRuntimeRoutes, BootstrapImportsTheFirstReleaseOnceAndAdoptsIt) {
  const server::db::ProjectRecord demo = add_app("demo", "owner-1", "Demo");
  const Uuid dev = deployment(demo.id, "development").id;
  // The gateway has the same owner as the App, which the route requires for an App that has one.
  const std::string token = device_token("gw-1", "owner-1");
  assign(dev, "gw-1");
  const std::string manifest = manifest_text("demo");

  const Answer created = bootstrap(offer(dev, manifest), token);
  ASSERT_EQ(created.status, 201) << created.body;
  // A reference into created, which lives to the end of the test; the later answers are compared
  // with this release's id.
  const Json& release = created.json["release"];
  EXPECT_EQ(release["version"], 1);
  EXPECT_EQ(release["createdBy"], "gw-1");
  EXPECT_EQ(release["projectId"], demo.id.to_string());
  EXPECT_EQ(json::write_json(release["manifest"]), json::write_json(manifest_json("demo")))
      << "stored as the decoded manifest's encoding";
  // The reply is read as a gateway would read it, and the release it carries must still validate
  // after that round trip.
  auto published = runtime::parse_bootstrap_runtime_release_response(created.body);
  ASSERT_TRUE(published.has_value()) << created.body;
  EXPECT_TRUE(std::move(published->release).into_release().validate().has_value());
  // The import also makes the release the deployment's active one, with no second call.
  EXPECT_EQ(active_version(dev), 1);

  // The same again, under the other name and with other white space and top-level key order.
  const Json parsed = manifest_json("demo");
  std::string reordered = "{\n";
  for (const char* key : {"metadata", "endpoints", "agents", "providers", "projectId", "schemaVersion"}) {
    // Only "schemaVersion" starts with "s", and as the last key it takes no comma. Another key
    // with that first letter, or another order of the list, would make the text invalid JSON.
    reordered += std::string("  \"") + key + "\" : " + json::write_json(parsed[key]) + (key[0] == 's' ? "\n" : ",\n");
  }
  reordered += "}";
  // Status 200 in place of 201 and the same release id show that the server compares the decoded
  // content and not the text of the body, and that "settings" is accepted in place of "manifest".
  for (const std::string& body : {offer(dev, manifest), offer(dev, reordered, "settings")}) {
    const Answer again = bootstrap(body, token);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json["release"]["id"], release["id"]);
  }
  EXPECT_EQ(release_count(demo.id), 1u);

  // Another model means other content. The deployment already has its first release, so this is
  // refused and not stored as version 2.
  const Answer different = bootstrap(offer(dev, manifest_text("demo", "gpt-large")), token);
  EXPECT_EQ(different.status, 409) << different.body;
  EXPECT_EQ(different.message(), "only an empty deployment can import its first runtime release");

  // A second deployment of the App adopts the stored release.
  const Uuid staging = add_deployment(demo.id, "staging", from_unix_ms(4'000'000'000'000));
  assign(staging, "gw-1");
  // The deployment is empty but the App already has this content. The stored release is therefore
  // activated here, with 200 and no new row.
  const Answer adopted = bootstrap(offer(staging, manifest), token);
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  EXPECT_EQ(adopted.json["release"]["id"], release["id"]);
  EXPECT_EQ(active_version(staging), 1);
  EXPECT_EQ(release_count(demo.id), 1u);

  // A deployment already on another release keeps it.
  add_release(demo.id, 2, "demo", "gpt-other");
  const Uuid review = add_deployment(demo.id, "review", from_unix_ms(4'000'000'001'000));
  assign(review, "gw-1");
  set_active_version(review, 2);
  // Unlike the refusal above, this content is already stored for the App, hence the different
  // message. The conflict is with the active version 2, which must stay in place.
  const Answer taken = bootstrap(offer(review, manifest), token);
  EXPECT_EQ(taken.status, 409) << taken.body;
  EXPECT_EQ(taken.message(), "the deployment already uses another runtime release");
  EXPECT_EQ(active_version(review), 2);
}

TEST_P(GatewayRuntimeRoutes, BootstrapRefusals) {
  const server::db::ProjectRecord demo = add_app("demo", "owner-1", "Demo");
  const server::db::ProjectRecord other = add_app("other", "owner-1", "Other");
  const Uuid dev = deployment(demo.id, "development").id;
  // Assigned to the gateway like the development deployment, so the refusals for it come from the
  // disabled sync alone.
  const Uuid unsynced = add_deployment(demo.id, "frozen", from_unix_ms(4'000'000'000'000));
  const std::string token = device_token("gw-1", "owner-1");
  assign(dev, "gw-1");
  assign(unsynced, "gw-1");
  set_config_sync(unsynced, false);
  const std::string manifest = manifest_text("demo");

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // The first three show that projectId must be the slug: another App's slug, the project's id and
  // its app_id all fail. An unassigned deployment and an unknown one get the same 403. The
  // undecodable manifests sent to deployments the gateway may not use also get 403 and not 400, so
  // access is decided before the manifest is decoded.
  const std::vector<Case> cases = {
      {offer(dev, manifest_text("other")), 400, "project settings projectId must match the project slug"},
      {offer(dev, manifest_text(demo.id.to_string())), 400, "project settings projectId must match the project slug"},
      {offer(dev, manifest_text(demo.app_id)), 400, "project settings projectId must match the project slug"},
      {offer(deployment(other.id, "development").id, R"({"schemaVersion":"x"})"), 403, "forbidden"},
      {offer(Uuid::new_v4(), manifest), 403, "forbidden"},
      {offer(unsynced, R"({"schemaVersion":"x"})"), 403, "forbidden"},
      {offer(unsynced, manifest), 403, "forbidden"},
  };
  for (const Case& c : cases) {
    const Answer refused = bootstrap(c.body, token);
    EXPECT_EQ(refused.status, c.status) << c.body << ": " << refused.body;
    EXPECT_EQ(refused.message(), c.message) << c.body;
  }
  // The same undecodable manifest sent to a deployment the gateway may use gets past the access
  // check and fails on its content. Only the beginning of the message is compared, since the
  // detail after the colon comes from the decoder.
  const Answer undecodable = bootstrap(offer(dev, R"({"schemaVersion":"x"})"), token);
  EXPECT_EQ(undecodable.status, 400) << undecodable.body;
  EXPECT_EQ(undecodable.message().rfind("project settings are invalid: ", 0), 0u) << undecodable.body;
  EXPECT_EQ(undecodable.code(), "INVALID_REQUEST");
  // A refused request must leave nothing behind, neither a stored release nor an active version.
  EXPECT_EQ(release_count(demo.id), 0u);
  EXPECT_EQ(active_version(dev), std::nullopt);

  // The body is read before the credential.
  const std::string both =
      R"({"deploymentId":")" + dev.to_string() + R"(","manifest":)" + manifest + R"(,"settings":)" + manifest + "}";
  // An unknown key is an error and is not ignored.
  const std::string extra = R"({"deploymentId":")" + dev.to_string() + R"(","manifest":)" + manifest + R"(,"x":1})";
  const std::string no_deployment = R"({"manifest":)" + manifest + "}";
  const std::string bad_id = R"({"deploymentId":"dev","manifest":)" + manifest + "}";
  // No credential is sent, and still the answer is 422. The well-formed body further down gets 401
  // in the same situation, which proves the order of the two checks.
  for (const std::string& body : {both, extra, no_deployment, bad_id}) {
    const Answer refused = bootstrap(body, std::nullopt);
    EXPECT_EQ(refused.status, 422) << body << ": " << refused.body;
    EXPECT_EQ(refused.body.rfind("Failed to deserialize the JSON body into the target type", 0), 0u) << refused.body;
  }
  // Built by hand to send another Content-Type. The body itself is valid, so the 415 can only come
  // from the type, and it is given before the missing credential is noticed.
  net::HttpClientRequest plain{.method = "POST", .url = origin() + "/v1/agent-gateway/runtime-releases/bootstrap"};
  plain.headers.add("Content-Type", "text/plain");
  plain.body = offer(dev, manifest);
  auto unsupported = io_.run(client_.send(std::move(plain)));
  ASSERT_TRUE(unsupported.has_value());
  EXPECT_EQ(unsupported->status, 415) << unsupported->body;
  EXPECT_EQ(bootstrap(offer(dev, manifest), std::nullopt).status, 401);
  EXPECT_EQ(release_count(demo.id), 0u);
}

TEST_P(GatewayRuntimeRoutes, BootstrapNeedsAGatewayOfTheAppsOwner) {
  const server::db::ProjectRecord owned = add_app("owned", "owner-1", "Owned");
  const Uuid owned_dev = deployment(owned.id, "development").id;
  const std::string stranger = device_token("gw-stranger", "owner-2");
  const std::string unowned = device_token("gw-unowned");
  assign(owned_dev, "gw-stranger");
  assign(owned_dev, "gw-unowned");
  // An App with an owner refuses a gateway without owner just as it refuses another user's.
  for (const std::string& token : {stranger, unowned}) {
    const Answer refused = bootstrap(offer(owned_dev, manifest_text("owned")), token);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(refused.message(), "forbidden");
  }

  // An App without owner takes a gateway without owner, one the admin key enrolled ("deployment-admin")
  // or its own guest gateway, no user's.
  int n = 0;
  // Two entries are markers: "" stands for no owner, and "guest:" is completed in the loop with
  // the id of the App, which does not exist before. "guest:other" is used as written and stands
  // for the guest of something else.
  for (const std::string owner : {"", "guest:", "deployment-admin", "user-3", "guest:other"}) {
    // Each case gets its own App, from "free-0" to "free-4", so an admitted import is always a
    // first one and must answer 201, not 200 or 409.
    const std::string slug = "free-" + std::to_string(n++);
    server::db::NewProject free{.id = Uuid::new_v4(), .owner_user_id = std::nullopt, .slug = slug, .name = "Free"};
    const server::db::ProjectRecord app = io_.run(db_->create_project(free)).value();
    std::optional<std::string> gateway_owner;
    if (owner == "guest:") gateway_owner = "guest:" + app.id.to_string();
    if (owner != "" && owner != "guest:") gateway_owner = owner;
    const std::string token = device_token("gw-" + slug, gateway_owner);
    const Uuid dev = deployment(app.id, "development").id;
    assign(dev, "gw-" + slug);
    // The manifest is made with the App's slug, because another projectId would be refused with
    // 400 and hide the decision about the owner.
    const Answer answer = bootstrap(offer(dev, manifest_text(slug)), token);
    const bool admitted = owner == "" || owner == "guest:" || owner == "deployment-admin";
    EXPECT_EQ(answer.status, admitted ? 201 : 403) << owner << ": " << answer.body;
  }
}

// Each test runs against both dialects, which is why statements with dialect-specific functions
// need a text for each.
INSTANTIATE_TEST_SUITE_P(BothDialects, GatewayRuntimeRoutes,
                         ::testing::Values(sql::Dialect::sqlite, sql::Dialect::postgres),
                         wexo::testing::program_dialect_name);

}  // namespace gateway_runtime_routes_test
}  // namespace wexo::cli
