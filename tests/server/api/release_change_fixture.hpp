/*
 * Builds an App with a development and a staging deployment and gives tests the steps to store
 * releases, move deployments, add profiles and watch gateway queues. The usual order is publish,
 * set_active, optionally connect_gateways, then the code under test, after which stored_manifest,
 * active_version and events show the outcome. The setters write rows directly, so they prepare a
 * state without going through the publishing calls. connect_gateways fills queues_ and events
 * reads it, so before that call events returns an empty map.
 */
#pragma once
// The App "app" with releases of a small manifest, profiles with versions, connected gateway
// sessions and the scripted OpenClaw stand-in, for the in-process tests of what moves an App's
// primary deployment to a new release (a go-live, a provider change); both dialects.
//
// The manifest: providers "p" and "rt" (generation maxTokens 64); agents "helper" on p, "worker" on
// rt (generation maxTokens 1), "plain" on rt (metadata an array) and "main" on p; endpoint "e".

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/reader.hpp"
#include "runtime/manifest/release.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/release_rows.hpp"
#include "server/relay/gateway_outbound.hpp"
#include "tests/server/api/connected_gateways.hpp"
#include "tests/server/api/providers/openclaw_connection_fixture.hpp"

namespace wexo::testing {

class ReleaseChangeFixture : public OpenClawConnectionFixture {
 protected:
  static constexpr std::string_view kAdminKey = "release-change-admin-key-0123";

  void SetUp() override {
    OpenClawConnectionFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before state_ and app_ are used.
    if (IsSkipped() || HasFatalFailure()) return;
    state_->deployment_authority.admin_key = std::make_shared<const server::auth::AdminKey>(kAdminKey);
    // Uses the same text as the admin key placed in the state above; the two must stay equal for
    // requests with these headers to be accepted.
    headers_.add("Authorization", "Wexo " + std::string(kAdminKey));
    development_ = deployment(app_, "development").id;
    staging_ = add_deployment(app_, "staging", from_unix_ms(2'000'000));
  }

  static Json parsed(std::string_view text) { return json::read_json(text).value(); }

  // `variant` ends up only in the metadata. It makes releases differ in content while providers
  // and agents stay equal, so manifest(2) and manifest(3) are distinct but otherwise alike.
  static runtime::RuntimeManifest manifest(int variant = 0) {
    runtime::RuntimeManifest m;
    m.schema_version = 1;
    m.project_id = "app";
    m.providers.push_back({"p", "openai-compatible", {"chat"}, Json(nullptr), {}});
    // Tests read this provider as providers[1], so the order of the two entries matters.
    m.providers.push_back({"rt", "openai-compatible", {"chat"}, parsed(R"({"generation":{"maxTokens":64}})"), {}});
    m.agents.push_back({"helper", "Helper", "p", {"chat"}, Json::object()});
    m.agents.push_back({"worker", "Worker", "rt", {"chat"}, parsed(R"({"generation":{"maxTokens":1},"keep":true})")});
    // Metadata that is valid JSON but not an object, for code that has to set members in it.
    m.agents.push_back({"plain", "Plain", "rt", {"chat"}, parsed("[1]")});
    m.agents.push_back({"main", "Main", "p", {"chat"}, Json::object()});
    m.endpoints.push_back({"e", "helper", "chat", 30000});
    m.metadata = Json::object();
    m.metadata["variant"] = json::json_integer(variant);
    return m;
  }
  // Stores release `version` of manifest(version) (or of `m`).
  void publish(std::int64_t version, std::optional<runtime::RuntimeManifest> m = std::nullopt) {
    // create() supplies the content hash stored with the row, so hash and manifest belong
    // together. Storing a release activates nothing; a deployment points at it only after
    // set_active.
    runtime::RuntimeRelease release = runtime::RuntimeRelease::create(static_cast<std::uint64_t>(version),
                                                                      m ? *m : manifest(static_cast<int>(version)))
                                          .value();
    auto stored = run(db().insert_runtime_release(Uuid::new_v4(), app_, version, release.content_hash,
                                                  json::to_value(release.manifest), std::nullopt));
    // ASSERT leaves only this helper. The test itself is marked failed but carries on.
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  }
  // std::nullopt stores NULL, meaning that the deployment has no active release.
  void set_active(std::optional<std::int64_t> version, const Uuid& deployment_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_deployments SET active_release_version = $2 WHERE id = $1");
    exec(q, deployment_id, version);
  }
  std::optional<std::int64_t> active_version(const Uuid& deployment_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT active_release_version FROM runtime_deployments WHERE id = $1");
    return value<std::optional<std::int64_t>>(q, deployment_id);
  }
  void set_config_sync(const Uuid& deployment_id, bool enabled) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE runtime_deployments SET config_sync_enabled = $2 WHERE id = $1");
    exec(q, deployment_id, enabled);
  }
  // Decodes the manifest from the database row, so tests check what was really stored and not a
  // value still in memory.
  runtime::RuntimeManifest stored_manifest(std::int64_t version) {
    auto release = run(db().get_runtime_release(app_, version));
    EXPECT_TRUE(release.has_value()) << release.error().debug();
    return json::decode_record_from_value<runtime::RuntimeManifest>(release->manifest).value();
  }
  // Returns a reference into `m`, so the manifest must be a named variable that outlives the
  // result. An unknown id throws, which fails the test instead of returning a dummy agent.
  static const runtime::AgentDefinition& agent(const runtime::RuntimeManifest& m, const std::string& id) {
    for (const runtime::AgentDefinition& a : m.agents) {
      if (a.id == id) return a;
    }
    throw std::runtime_error("no agent " + id);
  }

  // A profile of the App with `count` versions (persona {"n": i}); the first one is active.
  struct Profile {
    Uuid id;
    std::vector<Uuid> versions;
  };
  // `base` supplies everything but the persona, which is overwritten for each version: a count of
  // 2 gives {"n":1} and {"n":2}. Ids are kept in creation order, so versions[0] is the first.
  Profile add_profile_versions(const std::string& slug, int count, server::db::NewProfileVersion base = {}) {
    Profile profile{add_profile(app_, slug), {}};
    for (int i = 1; i <= count; ++i) {
      server::db::NewProfileVersion version = base;
      version.persona = Json::object();
      version.persona["n"] = json::json_integer(i);
      auto stored = run(db().create_profile_version(profile.id, version));
      EXPECT_TRUE(stored.has_value()) << stored.error().debug();
      if (stored) profile.versions.push_back(stored->id);
    }
    return profile;
  }
  // The provider key ties a profile to a connection; the type is the one both providers of
  // manifest() have.
  static server::db::ProfileCapabilityDraft chat_on(std::string provider_key) {
    return {.kind = "chat", .provider_type = "openai-compatible", .provider_key = std::move(provider_key)};
  }
  std::vector<server::db::ProfileRolloutRow> rollout(const Uuid& profile_id) {
    // A failed query is recorded and gives an empty list, so the caller can go on comparing
    // without touching a missing value.
    auto rows = run(db().list_profile_rollouts(profile_id));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<server::db::ProfileRolloutRow>{};
  }

  // Live sessions of these gateways: "gw-dev" on the primary deployment, "gw-stage" on staging.
  void connect_gateways() {
    assign(development_, "gw-dev");
    assign(staging_, "gw-stage");
    for (const std::string gateway_id : {"gw-dev", "gw-stage"}) {
      // The registry gets the sending end and the fixture keeps the receiving end, so whatever is
      // sent to a session waits here to be read.
      auto [outbound, queue] = server::make_gateway_outbound(8);
      run(register_gateway_session(state_->relay, gateway_id, std::move(outbound)));
      // emplace keeps an existing entry, so a second call in one test would leave the first queue
      // in the map while the new one is lost.
      queues_.emplace(gateway_id, std::move(queue));
    }
  }
  using Events = std::map<std::string, std::vector<std::vector<Uuid>>>;
  // Reading empties the queues, so each call reports only what arrived since the previous one. A
  // connected gateway with no news still appears, with an empty list; each inner list holds the
  // deployment ids of one event.
  Events events() {
    Events out;
    for (auto& [gateway_id, queue] : queues_) out[gateway_id] = config_changed_events(queue);
    return out;
  }

  // Carries the admin authorization from SetUp on, for handlers called directly.
  net::HttpHeaders headers_;
  Uuid development_;
  Uuid staging_;
  std::map<std::string, server::GatewayOutboundQueue> queues_;
};

}  // namespace wexo::testing
