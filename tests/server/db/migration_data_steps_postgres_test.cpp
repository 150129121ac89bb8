// The data steps of the PostgreSQL migration set: rows written under earlier versions are carried
// forward into the schema of the next one.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/server/db/blob_literals.hpp"
#include "tests/server/db/credential_owner_step.hpp"
#include "tests/server/db/postgres_scratch.hpp"

namespace wexo::server::db {
namespace migration_data_steps_postgres_test {

using wexo::testing::ScratchPostgres;

// Zero or negative times give an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The UUID whose 16 bytes all equal `byte` (two hex digits), in its text form.
std::string uuid_text(std::string_view byte) {
  // Two digits repeated 16 times make the 32 hex digits, cut below into groups of 8, 4, 4, 4 and
  // 12: "a1" gives a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1. A single digit would give only 16
  // characters, and substr(20) would throw std::out_of_range.
  const std::string digits = repeat(byte, 16);
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4), digits.substr(12, 4),
                     digits.substr(16, 4), digits.substr(20));
}
// The same UUID as a SQL literal.
std::string id(std::string_view byte) { return fmt::format("'{}'", uuid_text(byte)); }

// Returns one statement with its closing semicolon, so that calls can be joined with + into a
// single script. The slug doubles as the name. The values are pasted in without escaping, so they
// must hold no single quote. It names no app_id, which limits it to schemas before version 42,
// where that column becomes required.
std::string insert_project(std::string_view byte, std::string_view slug, std::string_view gateway) {
  return fmt::format("INSERT INTO projects (id, slug, name, gateway_id) VALUES ({}, '{}', '{}', '{}');", id(byte), slug,
                     slug, gateway);
}

// Gives each test a scratch database of its own. A test migrates to the version before the step,
// writes rows that fit that schema, migrates on and reads the result. The stops must go upward,
// and rows have to be written between them, because a data step only sees what is there when it
// runs.
class PostgresMigrationDataSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro brings `server` into scope for the next line, so it has to come first.
    WEXO_REQUIRE_POSTGRES(server);
    db_ = std::make_unique<ScratchPostgres>(server);
  }
  std::unique_ptr<ScratchPostgres> db_;
};

// Version 2 allows one connected session per gateway. Two connected rows of the same gateway are
// seeded first: unless the step closed them, its unique index could not be built over them.
TEST_F(PostgresMigrationDataSteps, ConnectedSessionsAreClosedBeforeTheOneConnectedIndex) {
  auto& db = *db_;
  db.migrate_through(1);
  // All three sessions share gateway 'gw', two connected and one already disconnected, so the
  // step's effect can be told from rows it should leave as they are.
  db.exec(
      fmt::format("INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, last_seen_at) "
                  "VALUES ({}, 'gw', {}, 'connected', '2024-01-01Z'), ({}, 'gw', {}, 'connected', "
                  "'2024-01-02Z'), ({}, 'gw', {}, 'disconnected', '2024-01-03Z')",
                  id("01"), id("11"), id("02"), id("12"), id("03"), id("13")));
  db.migrate_through(2);

  // The seeded times all lie in January, so a last_seen_at after 1 February proves that the step
  // wrote it anew, with the same value in disconnected_at. The third row keeps its January time
  // and so gives false. That also holds if its disconnected_at is NULL, since NULL AND false is
  // false in SQL.
  EXPECT_EQ(db.column("SELECT status || ' ' || (disconnected_at = last_seen_at AND "
                      "last_seen_at > '2024-02-01Z') FROM agent_gateway_sessions ORDER BY id"),
            (std::vector<std::string>{"disconnected true", "disconnected true", "disconnected false"}));
  // Both rows are new and clash only with each other, as the older sessions are closed by now.
  // 23505 is the SQLSTATE of a unique violation.
  EXPECT_EQ(db.run(fmt::format("INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, "
                               "status) VALUES ({}, 'gw', {}, 'connected'), ({}, 'gw', {}, "
                               "'connected')",
                               id("04"), id("14"), id("05"), id("15"))),
            "23505");
}

// Version 14 keys become scoped keys (15), then profile-scoped keys of versioned profiles (17).
TEST_F(PostgresMigrationDataSteps, KeyScopesAndVersionedProfiles) {
  // The two stops after the seeding matter: the agent scopes written by version 15 can be read
  // only there, since their table is gone at version 17.
  auto& db = *db_;
  db.migrate_through(14);
  // App a1 uses bindings e1, e2 (profile b1) and e3 (profile b3, whose earliest App binding is
  // in App a2); profile b2 has no binding.
  db.exec(insert_project("a1", "app-1", "gw-1") + insert_project("a2", "app-2", "gw-2") +
          fmt::format("INSERT INTO agent_profiles (id, slug, name, created_at) VALUES "
                      "({0}, 'one', 'One', '2024-01-01T00:00:00Z'), ({1}, 'two', 'Two', "
                      "'2024-01-02T00:00:00Z'), ({2}, 'three', 'Three', '2024-01-03T00:00:00Z');"
                      "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config, "
                      "created_at) VALUES "
                      "({3}, {0}, 'openclaw', 'gw-1', 'agent-1', '{{\"temperature\": 1}}', "
                      "'2024-02-01T00:00:00Z'), "
                      "({4}, {0}, 'vllm', 'gw-2', 'agent-2', '[1]', '2024-02-02T00:00:00Z'), "
                      "({5}, {2}, 'openclaw', 'gw-1', 'agent-3', '{{}}', '2024-02-03T00:00:00Z');"
                      "INSERT INTO project_bindings (project_id, binding_id, created_at) VALUES "
                      "({6}, {3}, '2024-03-01Z'), ({6}, {4}, '2024-03-01Z'), ({7}, {5}, '2024-03-01Z'), "
                      "({6}, {5}, '2024-03-02Z');"
                      "INSERT INTO api_keys (id, project_id, name, key_type, agent_id, permissions, "
                      "key_prefix, key_hash) VALUES "
                      "({8}, {6}, 'agent one', 'agent', 'agent-1', '{{\"chatCompletions\": \"access\", "
                      "\"agents\": \"read\", \"project\": \"none\"}}', 'p', '\\x01'), "
                      "({9}, {6}, 'project', 'project', NULL, '{{\"chatCompletions\": \"none\", "
                      "\"agents\": \"none\", \"project\": \"write\"}}', 'p', '\\x02'), "
                      "({10}, {6}, 'agent three', 'agent', 'agent-3', '{{\"chatCompletions\": "
                      "\"access\", \"agents\": \"none\", \"project\": \"none\"}}', 'p', '\\x03');",
                      id("b1"), id("b2"), id("b3"), id("e1"), id("e2"), id("e3"), id("a1"), id("a2"), id("f1"),
                      id("f2"), id("f3")));

  // The two agent keys become "selected" and get scope rows, while the project key becomes "all"
  // and needs none.
  db.migrate_through(15);
  EXPECT_EQ(db.column("SELECT name || ' ' || scope_mode FROM api_keys ORDER BY id"),
            (std::vector<std::string>{"agent one selected", "project all", "agent three selected"}));
  // Agent keys are scoped to the App's bindings of their agent.
  EXPECT_EQ(db.column("SELECT k.name || ' ' || b.agent_id FROM api_key_agent_scopes s "
                      "JOIN api_keys k ON k.id = s.api_key_id "
                      "JOIN agent_bindings b ON b.id = s.binding_id ORDER BY k.id"),
            (std::vector<std::string>{"agent one agent-1", "agent three agent-3"}));

  // Runs versions 16 and 17 together. Profiles get an App, a first version and a rollout, and the
  // agent scopes turn into profile scopes.
  db.migrate_through(17);
  // A profile goes to the App that bound it first. Binding e3 joined a2 one day before a1, so
  // profile three lands in a2, although App a1 uses it too. This decides the key scopes further
  // down: the key "agent three" belongs to a1, so its scope on that profile is not carried over.
  // Profile two has no binding and stays without an App.
  EXPECT_EQ(db.column("SELECT slug || ' ' || coalesce(project_id::text, 'none') FROM "
                      "agent_profiles ORDER BY id"),
            (std::vector<std::string>{"one " + uuid_text("a1"), "two none", "three " + uuid_text("a2")}));
  // Version 1 of every profile, active, with the whole rollout.
  EXPECT_EQ(db.column("SELECT p.slug || ' ' || v.version_number || ' ' || v.persona::text || ' ' || "
                      "v.runtime::text || v.presentation::text || ' ' || v.source::text || ' ' || "
                      "(v.content_hash = md5(p.id::text || ':1')) || ' ' || v.change_summary || ' ' || "
                      "(v.created_at = p.created_at) || ' ' || (p.active_version_id = v.id) || ' ' || "
                      "r.weight_bps "
                      "FROM agent_profiles p JOIN agent_profile_versions v ON v.profile_id = p.id "
                      "JOIN agent_profile_rollouts r ON r.profile_id = p.id AND r.profile_version_id = v.id "
                      "ORDER BY p.id"),
            (std::vector<std::string>{
                R"(one 1 {"files": {}} {}{} {"type": "openclaw", "managed": true, "gatewayId": "gw-1", )"
                R"("resourceId": "agent-1"} true Imported from the existing runtime configuration )"
                R"(true true 10000)",
                R"(two 1 {"files": {}} {}{} {} true Imported from the existing runtime )"
                R"(configuration true true 10000)",
                R"(three 1 {"files": {}} {}{} {"type": "openclaw", "managed": true, "gatewayId": )"
                R"("gw-1", "resourceId": "agent-3"} true Imported from the existing runtime )"
                R"(configuration true true 10000)"}));
  // The query above joins versions to rollouts and would pass over a version that has none. The
  // plain count shows that there are exactly three, one per profile.
  EXPECT_EQ(db.integer("SELECT count(*) FROM agent_profile_versions"), 3);
  // One chat capability per binding of the profile; a configuration that is no object is dropped.
  EXPECT_EQ(db.column("SELECT p.slug || ' ' || c.kind || ' ' || c.provider_type || ' ' || "
                      "c.provider_key || ' ' || c.resource_id || ' ' || c.config::text || ' ' || "
                      "c.input_schema::text || c.output_schema::text || ' ' || "
                      "to_char(c.created_at AT TIME ZONE 'UTC', 'MM-DD') "
                      "FROM agent_profile_capabilities c "
                      "JOIN agent_profile_versions v ON v.id = c.profile_version_id "
                      "JOIN agent_profiles p ON p.id = v.profile_id ORDER BY c.created_at"),
            (std::vector<std::string>{
                R"(one chat openclaw openclaw agent-1 {"gatewayId": "gw-1", "temperature": 1} {}{} 02-01)",
                R"(one chat vllm vllm agent-2 {"gatewayId": "gw-2"} {}{} 02-02)",
                R"(three chat openclaw openclaw agent-3 {"gatewayId": "gw-1"} {}{} 02-03)"}));
  // Agent scopes became profile scopes where the profile belongs to the key's App.
  EXPECT_EQ(db.column("SELECT k.name || ' ' || p.slug || ' ' || (s.project_id = k.project_id) "
                      "FROM api_key_profile_scopes s JOIN api_keys k ON k.id = s.api_key_id "
                      "JOIN agent_profiles p ON p.id = s.profile_id"),
            (std::vector<std::string>{"agent one one true"}));
  // to_regclass gives NULL for an unknown name instead of raising an error, so an empty result
  // means that the table was dropped.
  EXPECT_FALSE(db.text("SELECT to_regclass('api_key_agent_scopes')::text"));
  // Every key kept its own permissions through versions 15 and 16 and gained the new ones as none.
  EXPECT_FALSE(db.text("SELECT to_regclass('api_key_permissions_carried')::text"));
  // jsonb prints its keys by length and then by bytes, not in the order they were written: agents
  // and speech (6 letters) come before project (7), and chatCompletions (15) comes last. A
  // permission added to the expected text has to go at its place in that order.
  EXPECT_EQ(db.column("SELECT permissions::text FROM api_keys ORDER BY id"),
            (std::vector<std::string>{R"({"agents": "read", "speech": "none", "project": "none", "realtime": "none", )"
                                      R"("transcriptions": "none", "chatCompletions": "access"})",
                                      R"({"agents": "none", "speech": "none", "project": "write", "realtime": "none", )"
                                      R"("transcriptions": "none", "chatCompletions": "none"})",
                                      R"({"agents": "none", "speech": "none", "project": "none", "realtime": "none", )"
                                      R"("transcriptions": "none", "chatCompletions": "access"})"}));
}

// Version 18 fills in provider keys from three sources in turn: the binding's own configuration, a
// session of its gateway, and at last the provider name. The seeded rows cover each source, and
// also capabilities that match no binding and must stay as they are.
TEST_F(PostgresMigrationDataSteps, ProviderKeysOfVersionsAndCapabilities) {
  // In the texts below, fmt turns doubled braces into single ones, so '{{}}' reaches the database
  // as '{}'. Numbered fields such as {0} let one id serve several rows; their numbers follow the
  // order of the id() arguments, so adding an argument in the middle shifts all later ones.
  auto& db = *db_;
  db.migrate_through(17);
  // Bindings of profile b1 (earliest first): e1 names its key; e2's gateway has a connected
  // session with a providerId and a more recent disconnected one; e3's gateway has an older
  // session with a providerId and a newer one with an empty one; e4's gateway has no session.
  db.exec(insert_project("a1", "app", "") +
          fmt::format("INSERT INTO agent_profiles (id, project_id, slug, name) VALUES "
                      "({0}, {9}, 'one', 'One'), ({1}, {9}, 'two', 'Two');"
                      "INSERT INTO agent_profile_versions (id, profile_id, version_number, source, "
                      "content_hash) VALUES ({2}, {0}, 1, '{{\"type\": \"openclaw\"}}', 'h'), "
                      "({3}, {0}, 2, '{{}}', 'h'), ({4}, {1}, 1, '{{\"kept\": true}}', 'h');"
                      "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config, "
                      "created_at) VALUES "
                      "({5}, {0}, 'openclaw', 'gw-1', 'agent-1', '{{\"providerKey\": \"configured\"}}', "
                      "'2024-01-01Z'), "
                      "({6}, {0}, 'openclaw', 'gw-2', 'agent-2', '{{\"providerKey\": \"\"}}', "
                      "'2024-01-02Z'), "
                      "({7}, {0}, 'vllm', 'gw-3', 'agent-3', '{{}}', '2024-01-03Z'), "
                      "({8}, {0}, 'ollama', 'gw-4', 'agent-4', '{{}}', '2024-01-04Z');",
                      id("b1"), id("b2"), id("c1"), id("c2"), id("c3"), id("e1"), id("e2"), id("e3"), id("e4"),
                      id("a1")) +
          fmt::format("INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, metadata, "
                      "last_seen_at) VALUES "
                      "({}, 'gw-2', {}, 'connected', '{{\"providerId\": \"from-connected\"}}', '2024-01-01Z'), "
                      "({}, 'gw-2', {}, 'disconnected', '{{\"providerId\": \"from-latest\"}}', '2024-06-01Z'), "
                      "({}, 'gw-3', {}, 'disconnected', '{{\"providerId\": \"from-older\"}}', '2024-01-01Z'), "
                      "({}, 'gw-3', {}, 'disconnected', '{{\"providerId\": \"\"}}', '2024-06-01Z');",
                      id("51"), id("61"), id("52"), id("62"), id("53"), id("63"), id("54"), id("64")) +
          fmt::format("INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                      "provider_type, provider_key, resource_id, created_at) VALUES "
                      "({}, {}, 'chat', 'openclaw', 'old', 'agent-1', '2024-01-01Z'), "
                      "({}, {}, 'chat', 'openclaw', 'old', 'agent-2', '2024-01-02Z'), "
                      "({}, {}, 'chat', 'vllm', 'old', 'agent-3', '2024-01-03Z'), "
                      "({}, {}, 'chat', 'ollama', 'old', 'agent-4', '2024-01-04Z'), "
                      "({}, {}, 'chat', 'openclaw', 'kept', 'nobody', '2024-01-05Z'), "
                      "({}, {}, 'chat', 'vllm', 'kept', 'agent-1', '2024-01-06Z');",
                      id("71"), id("c1"), id("72"), id("c1"), id("73"), id("c1"), id("74"), id("c2"), id("75"),
                      id("c1"), id("76"), id("c1")));
  // The bindings, sessions and capabilities must all be in place here, because the step combines
  // them.
  db.migrate_through(18);

  // Both versions of profile one take the key of its earliest binding, e1, and keep whatever their
  // source already held. Version c3 belongs to profile two, which has no binding, so its source is
  // unchanged.
  EXPECT_EQ(db.column("SELECT source::text FROM agent_profile_versions ORDER BY id"),
            (std::vector<std::string>{R"({"type": "openclaw", "providerKey": "configured"})",
                                      R"({"providerKey": "configured"})", R"({"kept": true})"}));
  // In order of creation: agent-1 uses the configured key. agent-2 has an empty one, so its
  // gateway's sessions decide, and the connected one wins over a more recent disconnected one.
  // agent-3 skips the newer session because its providerId is empty. agent-4 has no session and
  // falls back to its provider, ollama. The last two keep their key: "nobody" has no binding, and
  // agent-1 is bound under openclaw, not vllm, so provider and agent must both match.
  EXPECT_EQ(db.column("SELECT provider_key FROM agent_profile_capabilities ORDER BY created_at"),
            (std::vector<std::string>{"configured", "from-connected", "from-older", "ollama", "kept", "kept"}));
  // pg_class lists the relations of every schema, temporary ones included, so zero means that the
  // step left its helper behind nowhere.
  EXPECT_EQ(db.integer("SELECT count(*) FROM pg_class WHERE relname = 'binding_provider_keys'"), 0);
}

// Follows connections through two steps: version 19 splits them into one stock entry per key plus
// assignments to Apps, and version 20 turns these back into connections per App. An assignment
// added in between shows what happens to an App that never had a connection of its own.
TEST_F(PostgresMigrationDataSteps, ProviderStockThenCustomProviderConnections) {
  auto& db = *db_;
  db.migrate_through(18);
  // Apps a1 and a2 both hold the key 'shared' with different names, secrets and times, so each
  // later check can tell which of the two a value came from. App a3 starts with none.
  db.exec(insert_project("a1", "app-1", "") + insert_project("a2", "app-2", "") + insert_project("a3", "app-3", "") +
          fmt::format("INSERT INTO provider_connections (id, project_id, provider_key, name, "
                      "provider_type, base_url, encrypted_secret_json, secret_keys, created_at, "
                      "updated_at) VALUES "
                      "({}, {}, 'shared', 'older', 'openai', 'https://a', 'sealed-1', '{{api_key}}', "
                      "'2024-01-01Z', '2024-01-01Z'), "
                      "({}, {}, 'shared', 'newer', 'openai', 'https://b', 'sealed-2', '{{token}}', "
                      "'2024-02-01Z', '2024-03-01Z'), "
                      "({}, {}, 'own', 'own', 'vllm', 'http://c', 'sealed-3', '{{}}', '2024-01-01Z', "
                      "'2024-01-01Z');",
                      id("01"), id("a1"), id("02"), id("a2"), id("03"), id("a1")));
  // A stop here is needed, since both the stock and the assignments are gone after version 20. In
  // the expected rows "own" ends in a space because its list of secret keys is empty.
  db.migrate_through(19);
  // The stock takes each key from its most recently updated connection, id included.
  EXPECT_EQ(
      db.column("SELECT provider_key || ' ' || id || ' ' || name || ' ' || "
                "array_to_string(secret_keys, ',') FROM provider_stock ORDER BY 1"),
      (std::vector<std::string>{"own " + uuid_text("03") + " own ", "shared " + uuid_text("02") + " newer token"}));
  // Three connections give three assignments, although the stock holds only two keys. Each keeps
  // the created_at of its connection: the row of a2 shows February, when it was created, not
  // March, when it was updated.
  EXPECT_EQ(db.column("SELECT provider_key || ' ' || to_char(created_at AT TIME ZONE 'UTC', "
                      "'MM-DD') FROM project_provider_assignments ORDER BY created_at, "
                      "provider_key"),
            (std::vector<std::string>{"own 01-01", "shared 01-01", "shared 02-01"}));

  // Assigned later to App a3, which has no connection for it.
  db.exec(
      fmt::format("INSERT INTO project_provider_assignments (project_id, provider_key, "
                  "created_at) VALUES ({}, 'shared', '2024-04-01Z')",
                  id("a3")));
  // The new assignment has to exist before this step, which reads the assignments and then drops
  // their table.
  db.migrate_through(20);
  // App-1 still has its own "older" connection, though the stock had kept only "newer" for that
  // key. App-3 gets a copy of the stock entry: created_at comes from its assignment (04-01), while
  // name and updated_at (03-01) come from the stock. Such a copy is marked custom with the
  // provider key as its source_key, whereas the earlier connections are marked registry with their
  // provider type there.
  EXPECT_EQ(db.column("SELECT p.slug || ' ' || c.provider_key || ' ' || c.name || ' ' || "
                      "c.source_kind || ' ' || c.source_key || ' ' || "
                      "to_char(c.created_at AT TIME ZONE 'UTC', 'MM-DD') || ' ' || "
                      "to_char(c.updated_at AT TIME ZONE 'UTC', 'MM-DD') "
                      "FROM provider_connections c JOIN projects p ON p.id = c.project_id "
                      "ORDER BY p.slug, c.provider_key"),
            (std::vector<std::string>{
                "app-1 own own registry vllm 01-01 01-01", "app-1 shared older registry openai 01-01 01-01",
                "app-2 shared newer registry openai 02-01 03-01", "app-3 shared newer custom shared 04-01 03-01"}));
  // The earlier connections keep their ids, so the copy for app-3 is a fourth row with another id.
  EXPECT_EQ(db.integer(fmt::format("SELECT count(*) FROM provider_connections WHERE id IN "
                                   "({}, {}, {})",
                                   id("01"), id("02"), id("03"))),
            3);
  // One entry per key, however many Apps use it: 'shared' is connected in three Apps and appears
  // once.
  EXPECT_EQ(db.column("SELECT provider_key FROM custom_providers ORDER BY 1"),
            (std::vector<std::string>{"own", "shared"}));
  EXPECT_FALSE(db.text("SELECT to_regclass('provider_stock')::text"));
  EXPECT_FALSE(db.text("SELECT to_regclass('project_provider_assignments')::text"));
}

// The rows, the query and the expected owners all come from credential_owner_step, so a change to
// the case belongs there and not in this test.
TEST_F(PostgresMigrationDataSteps, CredentialOwnerOnlyWhenTheGatewaysAppsAgree) {
  namespace step = wexo::testing::credential_owner_step;
  auto& db = *db_;
  db.migrate_through(29);
  // The shared rows are adapted to PostgreSQL literals first. They must be written at version 29,
  // before the step that works out the owners.
  db.exec(wexo::testing::with_postgres_literals(step::kRows));
  db.migrate_through(30);
  EXPECT_EQ(db.column(step::kOwners), step::kExpected);
}

// Version 32 gives each existing App a primary deployment and attaches the App's gateway and its
// open enrollments to it. The two Apps differ in whether they have a gateway.
TEST_F(PostgresMigrationDataSteps, PrimaryDeploymentsGatewaysAndEnrollments) {
  auto& db = *db_;
  db.migrate_through(31);
  // An empty gateway_id stands for an App without a gateway, as the column is always filled in
  // here.
  db.exec(insert_project("41", "with-gateway", "gw-1") + insert_project("42", "without-gateway", "") +
          fmt::format("INSERT INTO agent_gateway_enrollments (id, project_id, owner_user_id, "
                      "token_hash, expires_at) VALUES ({}, {}, 'user', '\\xaa', '2030-01-01Z');",
                      id("e1"), id("41")));
  db.migrate_through(32);

  // Both Apps get the same deployment with the same settings, so a missing gateway does not keep
  // an App from having one.
  EXPECT_EQ(db.column("SELECT p.slug || ' ' || d.name || ' ' || d.is_primary || ' ' || "
                      "d.config_sync_enabled || ' ' || d.trace_mode || ' ' || "
                      "d.remote_invocation_enabled FROM runtime_deployments d "
                      "JOIN projects p ON p.id = d.project_id ORDER BY p.slug"),
            (std::vector<std::string>{"with-gateway development true true summary false",
                                      "without-gateway development true true summary false"}));
  // Only gw-1 is listed: the empty gateway_id must not become a gateway row of its own.
  EXPECT_EQ(db.column("SELECT g.gateway_id || ' ' || (d.project_id = " + id("41") +
                      ") FROM runtime_deployment_gateways g "
                      "JOIN runtime_deployments d ON d.id = g.deployment_id"),
            (std::vector<std::string>{"gw-1 true"}));
  // One enrollment and one deployment share the App, so the join gives a single row. A boolean
  // selected by itself is printed as "t"; in the queries above it is joined to text with || and
  // reads "true".
  EXPECT_EQ(db.text("SELECT e.deployment_id = d.id FROM agent_gateway_enrollments e "
                    "JOIN runtime_deployments d ON d.project_id = e.project_id"),
            "t");
}

// The data step that seeds App ids: an App created at version 41 with a primary deployment of its
// own, one without, and one whose registration public id is already taken.
TEST_F(PostgresMigrationDataSteps, AppIdsAndRegistrationDistributions) {
  auto& db = *db_;
  db.migrate_through(41);
  // This is exactly the app_id that the step derives for App cc, whose 32 digits are all c:
  // written twice, they make 64. The distribution seeded below therefore already holds the public
  // id that the step would want to use.
  const std::string taken = "wexo_app_" + repeat("c", 64);
  // App b has a deployment too, but only a staging one that is not primary, which sets it apart
  // from App a.
  db.exec(insert_project("a1", "a", "gw-a") + insert_project("b2", "b", "gw-b") + insert_project("cc", "c", "") +
          fmt::format("INSERT INTO runtime_deployments (id, project_id, name, is_primary) VALUES "
                      "({}, {}, 'development', TRUE), ({}, {}, 'staging', FALSE), "
                      "({}, {}, 'development', TRUE);"
                      "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, "
                      "public_id, max_gateways) VALUES ({}, {}, {}, 'earlier', '{}', 5);",
                      id("d1"), id("a1"), id("d2"), id("b2"), id("d3"), id("cc"), id("71"), id("cc"), id("d3"), taken));
  // The step reads Apps, deployments and distributions together, so all three have to be seeded by
  // now.
  db.migrate_through(42);

  // The 32 hex digits of the id, twice.
  EXPECT_EQ(db.column("SELECT app_id FROM projects ORDER BY slug"),
            (std::vector<std::string>{"wexo_app_" + repeat("a1", 32), "wexo_app_" + repeat("b2", 32), taken}));
  // App a gets a new distribution on its primary deployment d1, with a limit of 1000 gateways. App
  // b gets none, for want of a primary deployment. App c keeps its earlier distribution with its
  // limit of 5, and no second one is added, yet its public_id still equals the App's app_id.
  EXPECT_EQ(db.column("SELECT p.slug || ' ' || r.name || ' ' || (r.public_id = p.app_id) || ' ' || "
                      "(r.deployment_id = " +
                      id("d1") +
                      ") || ' ' || r.status || ' ' || "
                      "r.max_gateways FROM runtime_distributions r JOIN projects p ON "
                      "p.id = r.project_id ORDER BY p.slug"),
            (std::vector<std::string>{"a App registration true true active 1000", "c earlier true false active 5"}));
  // From now on every App needs its own app_id.
  EXPECT_EQ(db.run("INSERT INTO projects (id, slug, name, gateway_id) VALUES "
                   "('00000000-0000-0000-0000-000000000001', 'd', 'd', '')"),
            "23502");
  // Two Apps cannot share an app_id: the value belongs to App c, so giving it to App a is a unique
  // violation.
  EXPECT_EQ(db.run("UPDATE projects SET app_id = '" + taken + "' WHERE slug = 'a'"), "23505");
}

// After version 36 keys stored earlier lack embeddings, keys created afterwards have them.
TEST_F(PostgresMigrationDataSteps, EmbeddingsPermissionOnlyForNewKeys) {
  auto& db = *db_;
  // The key "earlier" names no permissions and so takes the column default of version 35, while
  // "explicit" sets its own. The step has to treat both alike.
  db.migrate_through(35);
  db.exec(insert_project("a1", "app", "") +
          fmt::format("INSERT INTO api_keys (id, project_id, name, scope_mode, key_prefix, "
                      "key_hash) VALUES ({}, {}, 'earlier', 'all', 'p', '\\x01');"
                      "INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, "
                      "key_prefix, key_hash) VALUES ({}, {}, 'explicit', 'all', "
                      "'{{\"chatCompletions\": \"none\", \"speech\": \"access\", "
                      "\"transcriptions\": \"none\", \"realtime\": \"none\", \"runtime\": "
                      "\"access\", \"agents\": \"write\", \"project\": \"read\"}}', 'p', '\\x02');",
                      id("f1"), id("a1"), id("f2"), id("a1")));
  // "later" must be inserted after this line, as it is there to pick up the column default that
  // version 36 sets.
  db.migrate_through(36);
  db.exec(
      fmt::format("INSERT INTO api_keys (id, project_id, name, scope_mode, key_prefix, "
                  "key_hash) VALUES ({}, {}, 'later', 'all', 'p', '\\x03')",
                  id("f3"), id("a1")));

  // "earlier" and "later" were inserted without permissions and differ only in embeddings: none
  // for the stored key, access for the new one. "explicit" keeps all the values it was given and
  // gains embeddings as none, so the migration widens no existing key.
  EXPECT_EQ(
      db.column("SELECT name || ' ' || permissions::text FROM api_keys ORDER BY id"),
      (std::vector<std::string>{R"(earlier {"agents": "none", "speech": "none", "project": "none", "runtime": "none", )"
                                R"("realtime": "none", "embeddings": "none", "transcriptions": "none", )"
                                R"("chatCompletions": "access"})",
                                R"(explicit {"agents": "write", "speech": "access", "project": "read", )"
                                R"("runtime": "access", "realtime": "none", "embeddings": "none", )"
                                R"("transcriptions": "none", "chatCompletions": "none"})",
                                R"(later {"agents": "none", "speech": "none", "project": "none", "runtime": "none", )"
                                R"("realtime": "none", "embeddings": "access", "transcriptions": "none", )"
                                R"("chatCompletions": "access"})"}));
}

}  // namespace migration_data_steps_postgres_test
}  // namespace wexo::server::db
