// The provider sync of a gateway session on both dialects: which agents and Apps it handles, the
// connection it writes, imports against reconnections, the retirement of unscoped rows, and the
// provider-connection import of the agents a connected gateway advertises.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "server/api/providers/gateway_provider_agents.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/discovered_agents.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/state/app_state.hpp"
#include "server/websocket/gateway_provider_sync.hpp"
#include "tests/server/db/deployment_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace wexo::server {
namespace gateway_provider_sync_test {

using db::AgentBindingRow;
using db::AgentProfileRow;
using db::ProviderConnectionRow;
using protocol::AgentDescriptor;
using wexo::testing::json_text;

constexpr std::string_view kSecret = "sync-test-provider-secret";

// The metadata is given as JSON text so that a case can supply any shape, including one that is
// not an object, such as "[1]".
AgentDescriptor agent(std::string id, std::string name, std::string metadata) {
  return AgentDescriptor{.id = std::move(id), .name = std::move(name), .metadata = json_text(metadata)};
}
// The key is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
AgentDescriptor keyed(std::string id, std::string name, std::string key = "lab-key") {
  return agent(std::move(id), std::move(name), R"({"providerKey":")" + key + R"("})");
}

// Keeps the object's own iteration order, so a comparison with a literal list checks the order as
// well as the set of keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Runs the sync and the import against a real database through an AppState that shares the base
// fixture's database. Tests prepare Apps, deployments and sessions with the helpers, call sync or
// import_agents, and then read the rows back. Database helpers report a failure with EXPECT and
// return an empty value, so a test goes on after a failed read.
class GatewayProviderSync : public wexo::testing::DeploymentFixture {
 protected:
  void SetUp() override {
    DeploymentFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the state would be built on a database that may not have been opened.
    if (IsSkipped() || HasFatalFailure()) return;
    ServerConfig config;
    config.provider_secret_key = std::string(kSecret);
    // The state can only be made here, once the base fixture has a database, which is why the
    // member is optional. It uses the executor of authority_io_, which is declared before it and
    // therefore outlives it.
    state_.emplace(AppState::create(authority_io_.get_executor(), std::move(config), db()));
  }

  // An App whose own gateway is `gateway` (none when empty).
  db::ProjectRecord app(std::string slug, std::string gateway = "") {
    db::NewProject p;
    p.id = Uuid::new_v4();
    p.slug = std::move(slug);
    p.name = "App";
    p.gateway_id = std::move(gateway);
    auto created = run(db().create_project(std::move(p)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : db::ProjectRecord{};
  }
  // An App that has `gateway` on a deployment of its own but not as its own gateway.
  db::ProjectRecord app_with_assigned(std::string slug, const std::string& gateway) {
    // The App is created with no gateway of its own and the gateway is then assigned to its
    // "development" deployment, so the sync can find this App only through the deployment.
    db::ProjectRecord record = app(std::move(slug));
    assign(deployment(record.id, "development").id, gateway);
    return record;
  }

  // Hands back the raw result for tests that expect an error; sync_ok is the form for those that
  // do not.
  Result<void, ApiError> sync(const std::string& gateway, const std::vector<AgentDescriptor>& agents) {
    return run(sync_gateway_providers(*state_, gateway, agents));
  }
  // The assertion ends only this helper. The calling test continues and its own checks then run
  // against whatever the failed sync left behind.
  void sync_ok(const std::string& gateway, const std::vector<AgentDescriptor>& agents) {
    auto done = sync(gateway, agents);
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }

  std::vector<ProviderConnectionRow> connections(const std::string& slug) {
    auto rows = run(db().list_provider_connections(slug));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<ProviderConnectionRow>{};
  }
  db::ProviderConnectionSecretRow connection_with_secret(const std::string& slug, const std::string& key) {
    auto row = run(db().get_provider_connection_with_secret(slug, key));
    EXPECT_TRUE(row.has_value()) << row.error().debug();
    return row ? std::move(row).value() : db::ProviderConnectionSecretRow{};
  }
  // Every profile of the App, archived ones included, oldest first.
  std::vector<AgentProfileRow> profiles(const Uuid& app_id) {
    // Queries the table directly so that archived rows are included. Profiles created at the same
    // instant are ordered by id, which says nothing about which came first, so tests with such
    // profiles must identify them by name or id.
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT id, project_id, slug, name, description, active_version_id, archived_at, created_at, updated_at "
        "FROM agent_profiles WHERE project_id = $1 ORDER BY created_at ASC, id ASC");
    auto rows = run(db().pool().fetch_all<AgentProfileRow>(q, app_id));
    EXPECT_TRUE(rows.has_value()) << rows.error().debug();
    return rows ? std::move(rows).value() : std::vector<AgentProfileRow>{};
  }
  std::vector<AgentBindingRow> bindings_of(const Uuid& profile_id) {
    // Loads the bindings of the whole database and filters them here, so the result does not
    // depend on whether an App still lists the binding; listed() answers that separately.
    auto all = run(db().list_bindings());
    EXPECT_TRUE(all.has_value()) << all.error().debug();
    std::vector<AgentBindingRow> out;
    if (!all) return out;
    for (AgentBindingRow& binding : *all)
      if (binding.profile_id == profile_id) out.push_back(std::move(binding));
    return out;
  }
  std::int64_t versions_of(const Uuid& profile_id) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT COUNT(*) FROM agent_profile_versions WHERE profile_id = $1");
    return value<std::int64_t>(q, profile_id);
  }
  bool listed(const Uuid& app_id, const Uuid& binding_id) {
    // Checks the App's list of bindings, not the binding itself: a retired binding may be off the
    // list while its own row remains.
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT EXISTS (SELECT 1 FROM project_bindings WHERE project_id = $1 AND binding_id = $2)");
    return value<bool>(q, app_id, binding_id);
  }
  std::vector<std::int64_t> written_rows() {
    // Two snapshots compared with each other reveal added or removed rows in these five tables,
    // but not an update in place. Tests that must rule out updates also compare updated_at.
    return {count("provider_connections"), count("agent_profiles"), count("agent_bindings"),
            count("agent_profile_versions"), count("project_bindings")};
  }
  // One session row of the gateway.
  void add_session(const std::string& gateway, const std::string& status, const Json& agents, std::int64_t at_ms) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at, disconnected_at) VALUES ($1, $2, $3, $4, $5, '{}', $6, $6, $7)");
    // Only a connected session has no end time. Any other status gets one a millisecond after the
    // start: a session added at 1,000 ms ends at 1,001 ms. The same start time also serves as
    // last_seen_at.
    const std::optional<Timestamp> ended =
        status == "connected" ? std::nullopt : std::optional<Timestamp>(from_unix_ms(at_ms + 1));
    exec(q, Uuid::new_v4(), gateway, Uuid::new_v4(), status, agents, from_unix_ms(at_ms), ended);
  }
  void archive(const Uuid& profile_id) {
    // The two databases need different expressions for the current time; the SQLite form writes
    // UTC text with milliseconds.
    static constexpr sql::Statement q{
        .sqlite = "UPDATE agent_profiles SET archived_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
        .postgres = "UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1"};
    exec(q, profile_id);
  }
  Result<std::int64_t, ApiError> import_agents(const std::string& slug, const ProviderConnectionRow& connection) {
    // Returns the number of newly imported agents; an agent matched to an existing profile is not
    // counted.
    return run(api::import_gateway_provider_agents(*state_, slug, connection));
  }

  boost::asio::io_context authority_io_;
  std::optional<AppState> state_;
};

TEST_P(GatewayProviderSync, WithoutUsableAgentsOrAppsNothingIsWritten) {
  const db::ProjectRecord reached = app("reached", "gw-1");
  // The snapshot is taken after the App exists, so any difference comes from the sync.
  const std::vector<std::int64_t> before = written_rows();
  sync_ok("gw-1", {});
  EXPECT_EQ(written_rows(), before);

  // Agents without a usable key are skipped; the one after them is handled.
  sync_ok("gw-1", {agent("a1", "One", R"({})"), agent("a2", "Two", R"({"providerKey":7})"),
                   agent("a3", "Three", R"({"providerKey":"ab"})"), agent("a4", "Four", R"({"providerKey":"a b"})"),
                   agent("a5", "Five", "[1]"), keyed("a6", "Six")});
  const std::vector<ProviderConnectionRow> written = connections("reached");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].source_key, "lab-key");
  const std::vector<AgentProfileRow> imported = profiles(reached.id);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].name, "Six");

  // A gateway that reaches no App writes nothing.
  const std::vector<std::int64_t> after = written_rows();
  // The agent itself is usable here, so the unchanged counts are due to the gateway having no App.
  sync_ok("gw-elsewhere", {keyed("a7", "Seven")});
  EXPECT_EQ(written_rows(), after);
}

TEST_P(GatewayProviderSync, TheNewConnectionIsTheScopedCustomGatewayConnection) {
  app("lab", "gw-1");
  // A short key and one of the full 128 characters show both ways of forming the scoped key: one
  // keeps the key whole, the other has to cut it.
  const std::string key12 = "abcdefghijkl";
  const std::string key128(128, 'k');
  sync_ok("gw-1",
          {agent("a1", "Helper", R"({"providerKey":")" + key12 + R"(","providerName":"  Lab  "})"),
           agent("a2", "Second", R"({"providerKey":")" + key128 + R"(","providerName":"   ","providerType":"xy"})")});

  // The scoped key is the key, "--" and a 24-character suffix: 12 + 2 + 24 = 38. For the long key,
  // 128 + 26 would exceed 128, so only its first 102 characters are kept: 102 + 2 + 24 = 128.
  const std::string scoped12 = db::scoped_provider_key("gw-1", key12);
  ASSERT_EQ(scoped12.size(), 38u);
  EXPECT_EQ(scoped12.substr(0, 14), key12 + "--");
  const std::string scoped128 = db::scoped_provider_key("gw-1", key128);
  ASSERT_EQ(scoped128.size(), 128u);
  EXPECT_EQ(scoped128.substr(0, 104), std::string(102, 'k') + "--");

  const db::ProviderConnectionSecretRow first = connection_with_secret("lab", scoped12);
  EXPECT_EQ(first.provider_key, scoped12);
  EXPECT_EQ(first.source_kind, "custom");
  // The agent's own key is kept whole in source_key, even where the scoped key had to shorten it,
  // as the 128-character case confirms below.
  EXPECT_EQ(first.source_key, key12);
  // The name is stored with its surrounding spaces. Blankness is tested separately: a providerName
  // of spaces only counts as absent and the agent's name is used.
  EXPECT_EQ(first.name, "  Lab  ");
  // A missing providerType gives "openclaw", while the "xy" of the second agent gives "gateway".
  EXPECT_EQ(first.provider_type, "openclaw");
  EXPECT_EQ(first.base_url, "");
  EXPECT_EQ(first.status, "online");
  EXPECT_TRUE(first.secret_keys.empty());
  EXPECT_FALSE(first.display_secret.has_value());
  // With no credentials to keep, an encrypted empty object is still stored, so the field decrypts
  // with the configured key like that of any other connection.
  EXPECT_EQ(auth::decrypt_provider_secret(first.encrypted_secret_json, kSecret).value(), "{}");
  EXPECT_EQ(keys_of(first.config),
            (std::vector<std::string>{"capabilities", "gatewayId", "resources", "runtimeProviderKey",
                                      "runtimeProviderType", "settings", "source"}));
  EXPECT_EQ(first.config, json_text(R"({"capabilities":["chat"],"gatewayId":"gw-1","resources":{},
      "runtimeProviderKey":"abcdefghijkl","runtimeProviderType":"openclaw","settings":{},"source":"agent-gateway"})"));

  const db::ProviderConnectionSecretRow second = connection_with_secret("lab", scoped128);
  EXPECT_EQ(second.name, "Second");  // a blank providerName gives the agent's name
  EXPECT_EQ(second.provider_type, "gateway");
  EXPECT_EQ(second.source_key, key128);
}

// Needs neither database nor App: gateway_provider_config is called directly on one agent per
// case.
TEST(GatewayProviderConfig, CapabilitiesSettingsResourcesAndTypes) {
  struct Case {
    std::string metadata;
    std::string type;         // the agent provider type handed in
    std::string config_tail;  // capabilities, resources, runtimeProviderType, settings
  };
  // Capabilities are sorted, freed of duplicates and stripped of unusable entries, so
  // "embeddings", "chat", "chat", "a b" become "chat", "embeddings". An empty result becomes
  // "chat". Where providerCapabilities is present it decides alone, even with the wrong type: the
  // text "embeddings" gives "chat" although the capabilities list beside it is valid.
  const std::vector<Case> cases = {
      {R"({"capabilities":["embeddings","chat","chat","a b"]})", "openclaw",
       R"("capabilities":["chat","embeddings"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"capabilities":[]})", "openclaw",
       R"("capabilities":["chat"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"providerCapabilities":"embeddings","capabilities":["embeddings"]})", "openclaw",
       R"("capabilities":["chat"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"providerCapabilities":["embeddings"],"capabilities":["speech"]})", "openclaw",
       R"("capabilities":["embeddings"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"capabilities":["chat",1]})", "openclaw",
       R"("capabilities":["chat"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"providerSettings":{"path":"/etc/x"},"providerResources":{"model":"m1"},"capabilities":["embeddings"]})",
       "openclaw", R"("capabilities":["embeddings"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"providerSettings":{"temperature":1},"providerResources":{"model":"m1"}})", "openclaw",
       R"("capabilities":["chat"],"resources":{"model":"m1"},"runtimeProviderType":"openclaw","settings":{"temperature":1})"},
      {R"({"providerSettings":"x","providerResources":{"model":1}})", "openclaw",
       R"("capabilities":["chat"],"resources":{},"runtimeProviderType":"openclaw","settings":{})"},
      {R"({"localProviderType":"openai"})", "gateway",
       R"("capabilities":["chat"],"resources":{},"runtimeProviderType":"openai","settings":{})"},
      {R"({"localProviderType":"o i"})", "lab-type",
       R"("capabilities":["chat"],"resources":{},"runtimeProviderType":"lab-type","settings":{})"},
  };
  // Settings and resources stand or fall together: the case with a "path" setting loses its
  // resource {"model":"m1"} too, though the same resource is kept beside {"temperature":1}.
  // Capabilities are unaffected. A usable localProviderType replaces the type handed in; "o i"
  // contains a space, so "lab-type" stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata);
    const Json config = gateway_provider_config(agent("a1", "A", c.metadata), "gw-1", "lab-key", c.type);
    const Json tail = json_text("{" + c.config_tail + "}");
    EXPECT_EQ(config.at("capabilities"), tail.at("capabilities"));
    EXPECT_EQ(config.at("resources"), tail.at("resources"));
    EXPECT_EQ(config.at("runtimeProviderType"), tail.at("runtimeProviderType"));
    EXPECT_EQ(config.at("settings"), tail.at("settings"));
    EXPECT_EQ(config.at("gatewayId"), "gw-1");
    EXPECT_EQ(config.at("runtimeProviderKey"), "lab-key");
    EXPECT_EQ(config.at("source"), "agent-gateway");
    // Four values from the case and the three fixed ones make seven, so an extra key copied over
    // from the metadata would fail here.
    EXPECT_EQ(config.size(), 7u);
  }
}

TEST_P(GatewayProviderSync, ALaterSessionKeepsTheConnectionAndReconnectsTheProfile) {
  const db::ProjectRecord lab = app("lab", "gw-1");
  sync_ok("gw-1", {keyed("a1", "Helper"), keyed("a2", "Other")});
  const std::vector<ProviderConnectionRow> first = connections("lab");
  ASSERT_EQ(first.size(), 1u);  // two agents sharing a key: one connection, two profiles
  ASSERT_EQ(profiles(lab.id).size(), 2u);

  // The second session renames the agent, changes the provider name and capabilities, and leaves
  // out a2. Only the profile of a1 may change: the connection keeps its first values and its
  // updated_at, and "Other" survives although its agent was not advertised.
  sync_ok("gw-1", {agent("a1", "Helper Renamed", R"({"providerKey":"lab-key","providerName":"New name",
                                                     "capabilities":["embeddings"]})")});
  const std::vector<ProviderConnectionRow> second = connections("lab");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].name, first[0].name);
  EXPECT_EQ(second[0].config, first[0].config);
  EXPECT_EQ(second[0].updated_at, first[0].updated_at);
  // The two profiles were made in the same millisecond: they are told apart by name, not order.
  std::vector<AgentProfileRow> after = profiles(lab.id);
  ASSERT_EQ(after.size(), 2u);
  if (after[0].name == "Other") std::swap(after[0], after[1]);
  EXPECT_EQ(after[0].name, "Helper Renamed");
  EXPECT_EQ(after[1].name, "Other");

  // An archived profile is reconnected, not imported again.
  archive(after[0].id);
  sync_ok("gw-1", {keyed("a1", "Helper Archived")});
  const std::vector<AgentProfileRow> archived = profiles(lab.id);
  ASSERT_EQ(archived.size(), 2u);
  // The profile is found again by its id, because the two rows may share a creation time and their
  // order then proves nothing.
  const auto helper = archived[0].id == after[0].id ? archived[0] : archived[1];
  EXPECT_EQ(helper.id, after[0].id);
  EXPECT_EQ(helper.name, "Helper Archived");
  // Reconnecting updates the name but does not bring the profile back from the archive.
  EXPECT_TRUE(helper.archived_at.has_value());
}

TEST_P(GatewayProviderSync, AnUnarchivedProfileIsPreferredAndAnAppIsHandledOncePerAgent) {
  // The App owns the gateway and also has it on a second deployment.
  const db::ProjectRecord lab = app("lab", "gw-1");
  // The gateway now reaches the App in two ways, as its own gateway and through the "staging"
  // deployment. If the App were handled once for each, the one agent could end up with two
  // profiles.
  assign(add_deployment(lab.id, "staging", from_unix_ms(2'000'000)), "gw-1");
  sync_ok("gw-1", {keyed("a1", "Helper")});
  ASSERT_EQ(profiles(lab.id).size(), 1u);
  EXPECT_EQ(connections("lab").size(), 1u);

  // A second profile bound to the same agent, older than none: the archived one is passed over.
  const AgentProfileRow original = profiles(lab.id)[0];
  archive(original.id);
  // Imported directly, since a sync would reconnect the archived profile and make no second one.
  // The scoped provider key is the one a sync uses, so both profiles match the agent and the sync
  // has to choose between them.
  const db::DiscoveredAgent again{.gateway_id = "gw-1",
                                  .agent_id = "a1",
                                  .agent_name = "Fresh",
                                  .provider_key = db::scoped_provider_key("gw-1", "lab-key"),
                                  .runtime_provider_key = "lab-key",
                                  .provider_type = "openclaw"};
  ASSERT_TRUE(run(db().import_discovered_agent(lab.id, again)).has_value());
  sync_ok("gw-1", {keyed("a1", "Chosen")});
  const std::vector<AgentProfileRow> after = profiles(lab.id);
  ASSERT_EQ(after.size(), 2u);
  // The archived profile must keep its old name; the new name goes to the active one alone.
  EXPECT_EQ(after[0].name, original.name);  // archived, untouched
  EXPECT_EQ(after[1].name, "Chosen");
  EXPECT_FALSE(after[1].archived_at.has_value());
}

TEST_P(GatewayProviderSync, ManagedProfilesUnderTheUnscopedKeyAreRetired) {
  const db::ProjectRecord lab = app("lab", "gw-1");
  // What an older Server wrote: a discovery import and a gateway connection under the unscoped key.
  const db::DiscoveredAgent unscoped{.gateway_id = "gw-1",
                                     .agent_id = "a1",
                                     .agent_name = "Old",
                                     .provider_key = "lab-key",
                                     .runtime_provider_key = "lab-key",
                                     .provider_type = "openclaw"};
  // Bypassing the sync allows a binding to be written under the plain "lab-key". Its id is kept so
  // that the test can later check whether the App still lists it.
  const Uuid old_binding = run(db().import_discovered_agent(lab.id, unscoped)).value();
  // The config names "agent-gateway" as its source and "gw-1" as its gateway, which ties the row
  // to the same gateway that is about to sync.
  db::NewProviderConnection old_connection{.provider_key = "lab-key",
                                           .source_kind = "custom",
                                           .source_key = "lab-key",
                                           .name = "Old",
                                           .provider_type = "openclaw",
                                           .base_url = "",
                                           .config = json_text(R"({"source":"agent-gateway","gatewayId":"gw-1"})"),
                                           .encrypted_secret_json = "x",
                                           .secret_keys = {},
                                           .display_secret = std::nullopt,
                                           .status = "online"};
  ASSERT_TRUE(run(db().upsert_provider_connection("lab", old_connection)).has_value());

  // The same agent arrives again, now under the scoped key. It gets a new profile, while the old
  // one is archived and its binding leaves the App's list.
  sync_ok("gw-1", {keyed("a1", "Helper")});
  const std::vector<AgentProfileRow> after = profiles(lab.id);
  ASSERT_EQ(after.size(), 2u);
  // Retirement archives the old profile without deleting it, so the App still has two rows, of
  // which only the newer is active.
  EXPECT_TRUE(after[0].archived_at.has_value());
  EXPECT_FALSE(listed(lab.id, old_binding));
  EXPECT_FALSE(after[1].archived_at.has_value());
  const std::vector<ProviderConnectionRow> remaining = connections("lab");
  // With the unscoped profile retired, nothing in the App uses the unscoped connection any more,
  // so it is removed and the scoped one alone remains.
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining[0].provider_key, db::scoped_provider_key("gw-1", "lab-key"));
}

TEST_P(GatewayProviderSync, TheUnscopedConnectionStaysWhileAnActiveVersionNamesIt) {
  const db::ProjectRecord lab = app("lab", "gw-1");
  const db::DiscoveredAgent unscoped{.gateway_id = "gw-1",
                                     .agent_id = "a1",
                                     .agent_name = "Old",
                                     .provider_key = "lab-key",
                                     .runtime_provider_key = "lab-key",
                                     .provider_type = "openclaw"};
  ASSERT_TRUE(run(db().import_discovered_agent(lab.id, unscoped)).has_value());
  // A hand-made profile whose active version names the unscoped key in its source.
  const Uuid keeper = add_profile(lab.id, "keeper");
  const Uuid version = Uuid::new_v4();
  // The reference sits in the version's source and not in a binding, so a sync that looked only at
  // bindings would take the connection for unused.
  exec(sql::Statement::both("INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, "
                            "presentation, source, content_hash) VALUES ($1, $2, 1, '{}', '{}', '{}', $3, 'h')"),
       version, keeper, json_text(R"({"providerKey":"lab-key"})"));
  // The profile has to exist before its version and the version before it can be made active,
  // hence the separate update. Without it the version would not be active and would give no reason
  // to keep the connection.
  exec(sql::Statement::both("UPDATE agent_profiles SET active_version_id = $2 WHERE id = $1"), keeper, version);
  db::NewProviderConnection old_connection{.provider_key = "lab-key",
                                           .source_kind = "custom",
                                           .source_key = "lab-key",
                                           .name = "Old",
                                           .provider_type = "openclaw",
                                           .base_url = "",
                                           .config = json_text(R"({"source":"agent-gateway"})"),
                                           .encrypted_secret_json = "x",
                                           .status = "online"};
  ASSERT_TRUE(run(db().upsert_provider_connection("lab", old_connection)).has_value());

  sync_ok("gw-1", {keyed("a1", "Helper")});
  std::vector<std::string> keys;
  for (const ProviderConnectionRow& row : connections("lab")) keys.push_back(row.provider_key);
  // Both connections are expected: the new one is written as usual, and the old one is spared
  // because the keeper's active version still names it.
  EXPECT_EQ(keys, (std::vector<std::string>{"lab-key", db::scoped_provider_key("gw-1", "lab-key")}));
  // The three are the old import, the hand-made keeper and the profile newly imported under the
  // scoped key.
  EXPECT_EQ(profiles(lab.id).size(), 3u);
}

TEST_P(GatewayProviderSync, AnAppTheGatewayLeftIsNeverWritten) {
  // The gateway is only assigned to a deployment and is not the App's own, so deleting that
  // assignment cuts the only link between them.
  const db::ProjectRecord away = app_with_assigned("away", "gw-1");
  sync_ok("gw-1", {keyed("a1", "Helper")});
  ASSERT_EQ(profiles(away.id).size(), 1u);
  const AgentProfileRow before = profiles(away.id)[0];
  const std::vector<ProviderConnectionRow> connections_before = connections("away");
  // Versions and rollouts are recorded too, because a reconnection could add those without
  // changing the profile's name.
  const std::int64_t versions_before = versions_of(before.id);
  const std::int64_t rollouts_before = count("agent_profile_rollouts");

  // The gateway leaves the App's deployments; the App keeps the scoped connection.
  exec(sql::Statement::both("DELETE FROM runtime_deployment_gateways WHERE gateway_id = $1"), std::string("gw-1"));
  // One known and one new agent are sent, so both ways of writing are covered: reconnecting would
  // rename the profile and importing would add a second.
  sync_ok("gw-1", {keyed("a1", "Renamed"), keyed("a2", "New agent")});
  const std::vector<AgentProfileRow> after = profiles(away.id);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, before.name);
  // An equal updated_at also rules out a write that left the visible values as they were.
  EXPECT_EQ(after[0].updated_at, before.updated_at);
  EXPECT_EQ(versions_of(before.id), versions_before);
  EXPECT_EQ(count("agent_profile_rollouts"), rollouts_before);
  const std::vector<ProviderConnectionRow> connections_after = connections("away");
  ASSERT_EQ(connections_after.size(), connections_before.size());
  EXPECT_EQ(connections_after[0].updated_at, connections_before[0].updated_at);
}

TEST_P(GatewayProviderSync, AConnectionWriteToADeletedAppEndsTheSync) {
  app("first", "gw-1");
  app("second", "gw-1");
  // Once an agent is imported into one App, every other App disappears: the next App's connection
  // write finds its App gone.
  exec(sql::Statement{.sqlite = "CREATE TRIGGER drop_other_apps AFTER INSERT ON agent_profiles BEGIN "
                                "DELETE FROM projects WHERE id <> NEW.project_id; END",
                      .postgres = "CREATE FUNCTION drop_other_apps() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                  "DELETE FROM projects WHERE id <> NEW.project_id; RETURN NEW; END $$"});
  if (dialect() == sql::Dialect::postgres)
    exec(
        sql::Statement::both("CREATE TRIGGER drop_other_apps AFTER INSERT ON agent_profiles FOR EACH ROW "
                             "EXECUTE FUNCTION drop_other_apps()"));
  // The first import removes the other App while a1 is still being handled. Writing the connection
  // for that App then fails with NotFound, and the error ends the whole sync instead of skipping
  // the App, so a2 is not reached.
  auto done = sync("gw-1", {keyed("a1", "Helper"), keyed("a2", "Later")});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), ApiError::Kind::NotFound);
  EXPECT_EQ(count("projects"), 1);
  // The one profile is the import made before the failure, which is not rolled back. Handling a2
  // would have added another in the surviving App.
  EXPECT_EQ(count("agent_profiles"), 1);  // the later agent was not handled
}

TEST_P(GatewayProviderSync, ProviderConnectionImportTakesTheConnectedAgentsOfItsGateway) {
  const db::ProjectRecord lab = app("lab", "gw-1");
  const std::string scoped = db::scoped_provider_key("gw-1", "lab-key");
  // The row is built in memory and passed straight to the import. As its config names no gateway,
  // the import falls back on the App's own "gw-1".
  ProviderConnectionRow connection;
  connection.provider_key = scoped;
  connection.source_key = "lab-key";
  connection.config = json_text(R"({"source":"agent-gateway"})");  // no gatewayId, no runtimeProviderKey

  // No connected session: nothing.
  add_session("gw-1", "disconnected",
              json_text(R"([{"id":"gone","name":"Gone","metadata":{"providerKey":"lab-key"}}])"), 1'000);
  EXPECT_EQ(import_agents("lab", connection).value(), 0);
  EXPECT_TRUE(profiles(lab.id).empty());

  add_session("gw-1", "connected", json_text(R"([{"id":"a1","name":"One","metadata":{"providerKey":"lab-key"}},
      {"id":"a2","name":"Two","metadata":{"providerKey":"other"}},
      {"id":"a3","name":"Three","metadata":{"providerKey":"lab-key","providerType":"custom-type"}}])"),
              2'000);
  // Agents a1 and a3 carry "lab-key" and are imported; a2 carries "other" and is left out. The
  // differing providerType of a3 plays no part in the match.
  EXPECT_EQ(import_agents("lab", connection).value(), 2);
  std::vector<AgentProfileRow> imported = profiles(lab.id);
  ASSERT_EQ(imported.size(), 2u);
  for (const AgentProfileRow& profile : imported) {
    const std::vector<AgentBindingRow> bound = bindings_of(profile.id);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].gateway_id, "gw-1");
    // The agent "gone" has a matching key too, but it was advertised only by the disconnected
    // session and must not appear.
    EXPECT_NE(bound[0].agent_id, "gone");
    EXPECT_TRUE(listed(lab.id, bound[0].id));
  }

  // Counts imports only; an archived profile is reconnected and stays archived.
  archive(imported[0].id);
  // Both agents already have profiles, so nothing is imported and the count is 0, although the
  // same two agents matched again.
  EXPECT_EQ(import_agents("lab", connection).value(), 0);
  imported = profiles(lab.id);
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_TRUE(imported[0].archived_at.has_value());

  // The runtime key of a text runtimeProviderKey wins over the source key.
  connection.config = json_text(R"({"runtimeProviderKey":"other"})");
  connection.provider_key = db::scoped_provider_key("gw-1", "other");
  EXPECT_EQ(import_agents("lab", connection).value(), 1);
}

TEST_P(GatewayProviderSync, AnArchivedMatchFollowsTheConfiguredGatewayAndAForeignOneIsForbidden) {
  // The App's own gateway differs from the one on its "staging" deployment, so the import has to
  // follow the gateway in the connection's config and not the App's default.
  const db::ProjectRecord lab = app("lab", "gw-old");
  assign(add_deployment(lab.id, "staging", from_unix_ms(2'000'000)), "gw-2");
  const std::string scoped = db::scoped_provider_key("gw-2", "lab-key");
  const db::DiscoveredAgent earlier{.gateway_id = "gw-2",
                                    .agent_id = "a1",
                                    .agent_name = "Earlier",
                                    .provider_key = scoped,
                                    .runtime_provider_key = "lab-key",
                                    .provider_type = "openclaw"};
  // This profile is archived next, leaving the agent with an archived match only. The import has
  // to reuse it instead of creating an active one.
  ASSERT_TRUE(run(db().import_discovered_agent(lab.id, earlier)).has_value());
  archive(profiles(lab.id)[0].id);
  add_session("gw-2", "connected", json_text(R"([{"id":"a1","name":"Later","metadata":{"providerKey":"lab-key"}}])"),
              1'000);

  ProviderConnectionRow connection;
  connection.provider_key = scoped;
  connection.source_key = "lab-key";
  // The spaces around the gateway id are deliberate: " gw-2 " must still be recognised as "gw-2".
  connection.config = json_text(R"({"gatewayId":" gw-2 ","runtimeProviderKey":"lab-key"})");
  // The result is 0 because the agent was reconnected, not because it was missed: the name changes
  // from "Earlier" to "Later" while the profile stays archived.
  EXPECT_EQ(import_agents("lab", connection).value(), 0);
  const std::vector<AgentProfileRow> after = profiles(lab.id);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].archived_at.has_value());
  EXPECT_EQ(after[0].name, "Later");
  EXPECT_EQ(bindings_of(after[0].id)[0].gateway_id, "gw-2");

  const std::vector<std::int64_t> before = written_rows();
  // The foreign gateway is connected and advertises an agent with the right key. The refusal can
  // therefore only come from the gateway not belonging to the App, not from a lack of agents.
  add_session("gw-foreign", "connected", json_text(R"([{"id":"b1","name":"B","metadata":{"providerKey":"lab-key"}}])"),
              2'000);
  connection.config = json_text(R"({"gatewayId":"gw-foreign"})");
  auto refused = import_agents("lab", connection);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Forbidden);
  // The import is refused before any row is added, so the error leaves nothing half done in the
  // counted tables.
  EXPECT_EQ(written_rows(), before);
}

// GoogleTest runs TEST_P bodies only through an instantiation, so the database tests depend on
// this line. The GatewayProviderConfig test is a plain TEST and runs without it.
WEXO_INSTANTIATE_DIALECTS(GatewayProviderSync);

}  // namespace gateway_provider_sync_test
}  // namespace wexo::server
