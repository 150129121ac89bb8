// Reconnecting an imported agent on both dialects: the binding moves and is renamed, and a
// discovery-made profile gets a version naming the new gateway only when something changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/db/binding_rows.hpp"
#include "server/db/discovered_agents.hpp"
#include "tests/server/db/migrated_database.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server::db {
namespace discovered_agent_reconnect_test {

using wexo::testing::json_text;

// Each test starts with one App in a migrated database, seeds a binding through the real import or
// by raw SQL, reconnects it and reads the rows back. The readers walk from binding to profile to
// active version and query the database on each call, so a test that compares before and after
// must keep its own copy of the earlier row.
class DiscoveredAgentReconnect : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure or skip inside the base SetUp only returns from that function, so it has to
    // be checked here before add_app uses the database.
    if (HasFatalFailure() || IsSkipped()) return;
    app_ = add_app("app-one");
  }

  // An agent imported through gw-1.
  Uuid imported(const std::string& agent_id = "a1") {
    auto id = run(db().import_discovered_agent(app_, DiscoveredAgent{.gateway_id = "gw-1",
                                                                     .agent_id = agent_id,
                                                                     .agent_name = "Helper",
                                                                     .provider_key = "openai-main",
                                                                     .runtime_provider_key = "openai",
                                                                     .provider_type = "openclaw"}));
    // GoogleTest's ASSERT macros need a function returning void, so this uses EXPECT and falls
    // through to a default Uuid on failure. The streamed error is evaluated only when the check
    // fails.
    EXPECT_TRUE(id.has_value()) << id.error().debug();
    return id ? *id : Uuid{};
  }

  // Config is JSON text that handmade() parses on insertion. A resource_id of nullopt is bound as
  // SQL NULL.
  struct Capability {
    std::string kind, provider_key;
    std::optional<std::string> resource_id;
    std::string config;
  };
  // A profile with version 1 (the given source and capabilities) active, or no version at all, and a
  // binding to agent a1 on gw-1 with provider column "openai-main" and the given config.
  Uuid handmade(const std::string& binding_config, std::optional<std::string> source,
                const std::vector<Capability>& capabilities) {
    // The counter keeps names apart within one App: the first call in a test makes "manual-1", the
    // second "manual-2".
    const Uuid profile = create_app_profile(app_, "manual-" + std::to_string(++made_)).id;
    // Without a source the capabilities argument is ignored too, and active_version() must not be
    // called on the resulting binding, because it unwraps the profile's active version id.
    if (source) {
      const Uuid version = add_version(profile, 1, json_text(*source));
      static constexpr sql::Statement capability = sql::Statement::both(
          "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key, "
          "resource_id, config) VALUES ($1, $2, $3, 'openclaw', $4, $5, $6)");
      // The version row comes first because its id goes into the capability rows, the activation
      // and the rollout.
      for (const Capability& c : capabilities) {
        exec(capability, Uuid::new_v4(), version, c.kind, c.provider_key, c.resource_id, json_text(c.config));
      }
      static constexpr sql::Statement activate =
          sql::Statement::both("UPDATE agent_profiles SET active_version_id = $2 WHERE id = $1");
      exec(activate, profile, version);
      // One row of weight 10000 gives version 1 the whole rollout.
      static constexpr sql::Statement rollout = sql::Statement::both(
          "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, 10000)");
      exec(rollout, profile, version);
    }
    // The provider column is fixed here, apart from any providerKey in the config, so a test can
    // leave that key out and have the column stand in for it.
    static constexpr sql::Statement binding = sql::Statement::both(
        "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config) "
        "VALUES ($1, $2, 'openai-main', 'gw-1', 'a1', $3)");
    const Uuid id = Uuid::new_v4();
    exec(binding, id, profile, json_text(binding_config));
    return id;
  }

  Result<void, ApiError> reconnect(const Uuid& binding_id, const std::string& gateway_id, const std::string& name) {
    return run(db().reconnect_discovered_agent(binding_id, gateway_id, name));
  }
  AgentBindingRow binding(const Uuid& id) { return run(db().get_binding(id)).value(); }
  AgentProfileRow profile_of(const Uuid& binding_id) {
    return run(db().get_profile(binding(binding_id).profile_id)).value();
  }
  // After a reconnect that adds a version this returns the new one, since the active id is read
  // from the profile each time.
  ProfileVersionRow active_version(const Uuid& binding_id) {
    const AgentProfileRow profile = profile_of(binding_id);
    return run(db().get_profile_version(profile.id, profile.active_version_id.value())).value();
  }
  std::vector<ProfileCapabilityRow> capabilities(const Uuid& version_id) {
    return run(db().list_version_capabilities(version_id)).value();
  }
  std::vector<ProfileRolloutRow> rollout(const Uuid& binding_id) {
    return run(db().list_profile_rollouts(profile_of(binding_id).id)).value();
  }

  Uuid app_;
  // GoogleTest builds a new fixture object for each test, so numbering restarts at zero.
  int made_ = 0;
};

TEST_P(DiscoveredAgentReconnect, ANewGatewayGetsAVersionCarryingTheWholeRollout) {
  const Uuid id = imported();
  // Saved before the reconnect, because active_version() gives the second version afterwards.
  const ProfileVersionRow first = active_version(id);
  const Timestamp updated_before = profile_of(id).updated_at;

  // The padding checks trimming: "  Renamed  " must arrive as "Renamed" in both the binding config
  // and the profile name.
  ASSERT_TRUE(reconnect(id, "gw-2", "  Renamed  ").has_value());
  const AgentBindingRow moved = binding(id);
  EXPECT_EQ(moved.gateway_id, "gw-2");
  // Comparing the whole object shows that the keys written by the import survive and that no
  // gateway key is added to the config.
  EXPECT_TRUE(json::json_equal(moved.config, json_text(R"({"agentName":"Renamed","providerKey":"openai-main",
      "runtimeProviderKey":"openai","source":"openclaw-discovery"})")))
      << moved.config.dump();
  const AgentProfileRow profile = profile_of(id);
  EXPECT_EQ(profile.name, "Renamed");
  // Not strictly greater, since both writes may fall on the same clock reading.
  EXPECT_GE(profile.updated_at, updated_before);

  const ProfileVersionRow second = active_version(id);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.version_number, first.version_number + 1);
  EXPECT_EQ(second.change_summary, "Reconnected discovered agent");
  // The expectation is the first source with one key replaced, so a new version that drops or
  // alters another key fails.
  Json expected_source = first.source;
  expected_source["gatewayId"] = "gw-2";
  EXPECT_TRUE(json::json_equal(second.source, expected_source)) << second.source.dump();
  EXPECT_TRUE(json::json_equal(second.persona, first.persona));
  const std::vector<ProfileCapabilityRow> stored = capabilities(second.id);
  // Fatal, because the lines below index the first element.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].config["gatewayId"], "gw-2");
  EXPECT_EQ(stored[0].config["source"], "openclaw-discovery");
  EXPECT_EQ(stored[0].resource_id, "a1");
  const std::vector<ProfileRolloutRow> rows = rollout(id);
  // One row rather than two: the first version no longer has a share, and the second holds all
  // 10000.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].profile_version_id, second.id);
  EXPECT_EQ(rows[0].weight_bps, 10000);

  // The same gateway again renames only.
  ASSERT_TRUE(reconnect(id, "gw-2", "Again").has_value());
  EXPECT_EQ(profile_of(id).name, "Again");
  EXPECT_EQ(binding(id).config["agentName"], "Again");
  EXPECT_EQ(active_version(id).id, second.id);
  // The two are the import's version and the one made by the move to gw-2; the rename added none.
  EXPECT_EQ(count("agent_profile_versions"), 2);
  EXPECT_EQ(rollout(id).size(), 1u);
}

TEST_P(DiscoveredAgentReconnect, UnusableNamesGiveTheAgentId) {
  const Uuid id = imported();
  // Empty, blank, holding a control character, and 129 characters long. The \x01 escape ends
  // before the n, which is not a hex digit.
  for (const std::string& name : std::vector<std::string>{"", "   ", "bad\x01name", std::string(129, 'n')}) {
    SCOPED_TRACE(name);
    // Setting a good name first matters: otherwise the "a1" left by the previous round would let a
    // reconnect that changes nothing pass.
    ASSERT_TRUE(reconnect(id, "gw-1", "Named").has_value());
    ASSERT_TRUE(reconnect(id, "gw-1", name).has_value());
    EXPECT_EQ(profile_of(id).name, "a1");
    EXPECT_EQ(binding(id).config["agentName"], "a1");
  }
}

// Cases where only the binding's gateway and name and the profile's name change.
TEST_P(DiscoveredAgentReconnect, OnlyRebindsAndRenamesWhenNoManagedSourceBelongsToTheBinding) {
  // This source matches the binding in key and agent, so in the cases that use it the binding's
  // own config is what prevents a new version.
  const std::string managed = R"({"managed":true,"providerKey":"openai-main","resourceId":"a1","gatewayId":"gw-1"})";
  const std::vector<Capability> chat = {{"chat", "openai-main", "a1", R"({"gatewayId":"gw-1"})"}};
  struct Case {
    std::string name, binding_config;
    std::optional<std::string> source;
  };
  // Together the cases fix what a new version needs: a string tag ending in "-discovery", an
  // active version, "managed" as boolean true, and a source whose providerKey and resourceId match
  // the binding. In the last case an empty providerKey counts as a value and does not fall back to
  // the column "openai-main", which would have matched.
  const std::vector<Case> cases = {
      {"tag not ending in -discovery", R"({"source":"x-discovery-y","providerKey":"openai-main"})", managed},
      {"no tag", R"({"providerKey":"openai-main"})", managed},
      {"tag not a string", R"({"source":["openclaw-discovery"]})", managed},
      {"no active version", R"({"source":"openclaw-discovery"})", std::nullopt},
      {"managed false", R"({"source":"openclaw-discovery"})",
       R"({"managed":false,"providerKey":"openai-main","resourceId":"a1"})"},
      {"managed missing", R"({"source":"openclaw-discovery"})", R"({"providerKey":"openai-main","resourceId":"a1"})"},
      {"managed as text", R"({"source":"openclaw-discovery"})",
       R"({"managed":"true","providerKey":"openai-main","resourceId":"a1"})"},
      {"other provider key", R"({"source":"openclaw-discovery"})",
       R"({"managed":true,"providerKey":"other","resourceId":"a1"})"},
      {"other resource", R"({"source":"openclaw-discovery"})",
       R"({"managed":true,"providerKey":"openai-main","resourceId":"a2"})"},
      {"empty providerKey in the binding config", R"({"source":"openclaw-discovery","providerKey":""})", managed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid id = handmade(c.binding_config, c.source, chat);
    // The cases share one database and the table keeps growing, so the count is taken anew for
    // each case after seeding.
    const std::int64_t versions = count("agent_profile_versions");
    const std::optional<Uuid> active = profile_of(id).active_version_id;
    ASSERT_TRUE(reconnect(id, "gw-2", "Moved").has_value());
    const AgentBindingRow moved = binding(id);
    EXPECT_EQ(moved.gateway_id, "gw-2");
    // Indexing adds agentName, which none of these configs had; the rest must stay as given, odd
    // tags included.
    Json expected_config = json_text(c.binding_config);
    expected_config["agentName"] = "Moved";
    EXPECT_TRUE(json::json_equal(moved.config, expected_config)) << moved.config.dump();
    EXPECT_EQ(profile_of(id).name, "Moved");
    // Comparing optionals also covers the case without an active version, where both sides are
    // empty.
    EXPECT_EQ(profile_of(id).active_version_id, active);
    EXPECT_EQ(count("agent_profile_versions"), versions);
  }
}

// A capability gets the new gateway only if both its provider key and its resource match the
// binding. Here "chat" and "tool" match, "embedding" has another key and "speech" has no resource.
TEST_P(DiscoveredAgentReconnect, CapabilitiesOfOtherProvidersAreCarriedUnchanged) {
  const Uuid id =
      handmade(R"({"source":"openclaw-discovery","providerKey":"openai-main"})",
               R"({"managed":true,"providerKey":"openai-main","resourceId":"a1","gatewayId":"gw-1","type":"openclaw"})",
               {{"chat", "openai-main", "a1", R"({"gatewayId":"gw-1","model":"m"})"},
                {"embedding", "other-key", "a1", R"({"gatewayId":"gw-1"})"},
                {"speech", "openai-main", std::nullopt, R"({"gatewayId":"gw-1"})"},
                {"tool", "openai-main", "a1", R"({})"}});
  ASSERT_TRUE(reconnect(id, "gw-2", "Helper").has_value());
  const ProfileVersionRow next = active_version(id);
  EXPECT_EQ(next.version_number, 2);
  // Capabilities written in one statement batch share their creation time: look them up by kind.
  const std::vector<ProfileCapabilityRow> stored = capabilities(next.id);
  ASSERT_EQ(stored.size(), 4u);
  // Returns a reference into stored. If the kind is absent the check fails but the first element
  // is returned, which exists because the size was asserted above.
  auto of_kind = [&](std::string_view kind) -> const ProfileCapabilityRow& {
    auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& c) { return c.kind == kind; });
    EXPECT_NE(found, stored.end()) << kind;
    return found == stored.end() ? stored.front() : *found;
  };
  EXPECT_TRUE(json::json_equal(of_kind("chat").config, json_text(R"({"gatewayId":"gw-2","model":"m"})")));
  EXPECT_TRUE(json::json_equal(of_kind("embedding").config, json_text(R"({"gatewayId":"gw-1"})")));
  EXPECT_EQ(of_kind("embedding").provider_key, "other-key");
  EXPECT_TRUE(json::json_equal(of_kind("speech").config, json_text(R"({"gatewayId":"gw-1"})")));
  EXPECT_FALSE(of_kind("speech").resource_id.has_value());
  // An empty config gains the key, so the gateway is set and not merely replaced where present.
  EXPECT_TRUE(json::json_equal(of_kind("tool").config, json_text(R"({"gatewayId":"gw-2"})")));
}

TEST_P(DiscoveredAgentReconnect, AnUnknownBindingIsNotFoundAndChangesNothing) {
  const Uuid id = imported();
  const AgentBindingRow before = binding(id);
  const AgentProfileRow profile_before = profile_of(id);
  auto missing = reconnect(Uuid::new_v4(), "gw-2", "Renamed");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(binding(id).gateway_id, before.gateway_id);
  // The timestamps would reveal a write that stored the same values again.
  EXPECT_EQ(binding(id).updated_at, before.updated_at);
  EXPECT_EQ(profile_of(id).name, profile_before.name);
  EXPECT_EQ(profile_of(id).updated_at, profile_before.updated_at);
  EXPECT_EQ(count("agent_profile_versions"), 1);
}

TEST_P(DiscoveredAgentReconnect, ACapabilityConfigThatCannotTakeTheGatewayIsAnInternalError) {
  // PostgreSQL's schema keeps capability configs objects; SQLite's only checks that they are JSON.
  if (dialect() == sql::Dialect::postgres) GTEST_SKIP() << "the schema refuses such a config";
  // The binding config has no providerKey, so the column "openai-main" is what matches the source
  // and lets the reconnect get as far as the capabilities.
  const Uuid id = handmade(R"({"source":"openclaw-discovery"})",
                           R"({"managed":true,"providerKey":"openai-main","resourceId":"a1","gatewayId":"gw-1"})",
                           {{"chat", "openai-main", "a1", R"({"gatewayId":"gw-1"})"}});
  // Without a WHERE clause this hits each capability row, here just one. An array is valid JSON
  // but cannot take a "gatewayId" member.
  exec(sql::Statement::both("UPDATE agent_profile_capabilities SET config = '[1]'"));
  auto failed = reconnect(id, "gw-2", "Moved");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ApiError::Kind::Internal);
  // The first step stays.
  EXPECT_EQ(binding(id).gateway_id, "gw-2");
  // The failed second step leaves no new version behind; the one counted is the seeded version.
  EXPECT_EQ(count("agent_profile_versions"), 1);
}

// TEST_P bodies run only once their suite is instantiated, so this must name the fixture.
WEXO_INSTANTIATE_DIALECTS(DiscoveredAgentReconnect);

}  // namespace discovered_agent_reconnect_test
}  // namespace wexo::server::db
