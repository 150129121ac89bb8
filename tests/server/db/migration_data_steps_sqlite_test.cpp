// The data steps of the SQLite migration set: rows written by earlier versions are carried forward.

#include <gtest/gtest.h>

#include "server/db/migration_sets.hpp"
#include "tests/server/db/credential_owner_step.hpp"
#include "tests/server/db/sqlite_scratch.hpp"

namespace wexo::server::db {
namespace migration_data_steps_sqlite_test {

using wexo::testing::ScratchSqlite;

// Stops a scratch SQLite database at an older version with migrate_through, writes rows that fit
// the schema of that moment, migrates further and reads back what the later steps made of them.
// insert_project and blob only build SQL text, which exec runs as one script. Order matters in
// each test: a data step sees just the rows that exist when it runs, so the rows must go in before
// the migrate_through that crosses it. Many checks join several columns into one string, so one
// comparison covers a whole row.
constexpr const char* kAppA = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
constexpr const char* kAppB = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";

// The id and the owner are pasted in as SQL expressions, so the caller brings the quotes, the
// X'..' form or NULL. Slug and gateway are quoted here and must hold no single quote. An empty
// gateway is stored as an empty string, not as NULL. The closing semicolon lets callers join
// several results into one script.
std::string insert_project(std::string_view id_sql, std::string_view slug, std::string_view gateway,
                           std::string_view owner = "NULL") {
  return fmt::format(
      "INSERT INTO projects (id, slug, name, gateway_id, owner_user_id) "
      "VALUES ({}, '{}', '{}', '{}', {});",
      id_sql, slug, slug, gateway, owner);
}

// Two hex digits make one byte, so blob(kAppA) with its 32 digits is a 16-byte id.
std::string blob(std::string_view hex) { return fmt::format("X'{}'", hex); }

TEST(SqliteMigrationDataSteps, AppIdsAndRegistrationDistributions) {
  ScratchSqlite db;
  // Version 42 is the step under test, so 41 is the last version at which projects can be written
  // for it to fill in.
  db.migrate_through(41);
  // A with a primary deployment, B without one, C stored with a text id in capitals.
  db.exec(insert_project(blob(kAppA), "a", "gw-a") + insert_project(blob(kAppB), "b", "gw-b") +
          insert_project("'C3C3C3C3-C3C3-C3C3-C3C3-C3C3C3C3C3C3'", "c", "") +
          fmt::format("INSERT INTO runtime_deployments (id, project_id, name, is_primary) VALUES "
                      "(X'd1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1', {0}, 'development', 1), "
                      "(X'd2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2', {0}, 'staging', 0), "
                      "(X'd3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3', {1}, 'staging', 0);",
                      blob(kAppA), blob(kAppB)));
  db.migrate_through(42);

  // The format uses {0} twice: the expected value is the prefix and then the 32 digits of the
  // project's id written two times, 64 digits in all.
  EXPECT_EQ(db.text("SELECT app_id FROM projects WHERE slug = 'a'"), fmt::format("wexo_app_{0}{0}", kAppA));
  EXPECT_EQ(db.text("SELECT app_id FROM projects WHERE slug = 'b'"), fmt::format("wexo_app_{0}{0}", kAppB));
  // A text id must end in the same form as a blob id, so its dashes are dropped and its capitals
  // become small letters.
  EXPECT_EQ(db.text("SELECT app_id FROM projects WHERE slug = 'c'"),
            "wexo_app_c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3");

  // Only project a has a deployment with is_primary = 1: b has just a staging one and c has none.
  // The single row is also why the queries below need no WHERE.
  EXPECT_EQ(db.integer("SELECT count(*) FROM runtime_distributions"), 1);
  EXPECT_EQ(db.text("SELECT name FROM runtime_distributions"), "App registration");
  EXPECT_EQ(db.text("SELECT public_id FROM runtime_distributions"),
            db.text("SELECT app_id FROM projects WHERE slug = 'a'"));
  EXPECT_EQ(db.text("SELECT hex(project_id) FROM runtime_distributions"),
            db.text(fmt::format("SELECT hex({})", blob(kAppA))));
  // SQLite's hex() writes capitals, hence lower(). The value must be the primary d1, not the
  // staging d2 of the same project.
  EXPECT_EQ(db.text("SELECT lower(hex(deployment_id)) FROM runtime_distributions"), "d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1");
  // SQLite columns can hold values of several types, so typeof and length together prove that the
  // new id is 16 raw bytes and not hex text.
  EXPECT_EQ(db.text("SELECT status || ' ' || max_gateways || ' ' || typeof(id) || ' ' || "
                    "length(id) FROM runtime_distributions"),
            "active 1000 blob 16");
  // Apps created after the migration write their own app_id; several NULLs do not collide.
  db.exec(insert_project("X'01'", "d", "") + insert_project("X'02'", "e", ""));
  // A nonzero result from run means that the statement was refused: an app_id that is set must be
  // unique.
  EXPECT_NE(db.run("UPDATE projects SET app_id = (SELECT app_id FROM projects WHERE slug = 'a') "
                   "WHERE slug = 'd'"),
            0);
}

TEST(SqliteMigrationDataSteps, CredentialOwnerOnlyWhenTheGatewaysAppsAgree) {
  namespace step = wexo::testing::credential_owner_step;
  // The rows, the query and the expected owners all come from credential_owner_step. This test
  // adds the two versions around the step: written at 2, read at 3.
  ScratchSqlite db;
  db.migrate_through(2);
  db.exec(step::kRows);
  db.migrate_through(3);
  EXPECT_EQ(db.column(step::kOwners), step::kExpected);
}

TEST(SqliteMigrationDataSteps, PrimaryDeploymentsGatewaysAndEnrollments) {
  ScratchSqlite db;
  db.migrate_through(3);
  db.exec(insert_project("X'41'", "with-gateway", "gw-1") + insert_project("X'42'", "without-gateway", "") +
          "INSERT INTO agent_gateway_enrollments (id, project_id, owner_user_id, token_hash, "
          "expires_at) VALUES (X'e1', X'41', 'user', X'aa', '2030-01-01T00:00:00.000Z');");
  db.migrate_through(4);

  // Both projects get a primary deployment, with or without a gateway. Its id is 16 bytes long
  // although the project ids here are one byte, so it is a new id and not a copy of the project's.
  EXPECT_EQ(db.column("SELECT hex(project_id) || ' ' || name || ' ' || is_primary || ' ' || "
                      "config_sync_enabled || ' ' || trace_mode || ' ' || "
                      "remote_invocation_enabled || ' ' || length(id) "
                      "FROM runtime_deployments ORDER BY project_id"),
            (std::vector<std::string>{"41 development 1 1 summary 0 16", "42 development 1 1 summary 0 16"}));
  // The empty gateway_id of the second project must not become a link row.
  EXPECT_EQ(db.column("SELECT gateway_id FROM runtime_deployment_gateways"), (std::vector<std::string>{"gw-1"}));
  // The join has no condition on g; it gives one row because g was just shown to hold one and
  // project X'41' has one deployment.
  EXPECT_EQ(db.text("SELECT hex(g.deployment_id) = hex(d.id) FROM runtime_deployment_gateways g "
                    "JOIN runtime_deployments d ON d.project_id = X'41'"),
            "1");
  // An enrollment left with a NULL deployment_id would make this comparison NULL instead of 1, so
  // the check also catches a row that was not filled in.
  EXPECT_EQ(db.text("SELECT e.deployment_id = d.id FROM agent_gateway_enrollments e "
                    "JOIN runtime_deployments d ON d.project_id = e.project_id"),
            "1");
}

TEST(SqliteMigrationDataSteps, RebuiltTablesKeepTheirRows) {
  ScratchSqlite db;
  db.migrate_through(5);
  db.exec(insert_project("X'51'", "app", "") +
          "INSERT INTO agent_profiles (id, project_id, slug, name) VALUES (X'61', X'51', 's', 'n');"
          "INSERT INTO agent_profile_versions (id, profile_id, version_number, content_hash) "
          "VALUES (X'71', X'61', 1, 'h');"
          "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, "
          "provider_key, resource_id, config, created_at) VALUES (X'81', X'71', 'chat', 'openclaw', "
          "'openclaw', 'agent-1', '{\"a\":1}', '2024-01-02T03:04:05.678Z');");
  // Shows that the old table refuses this kind. Without it, the same insert passing after the
  // rebuild would prove nothing.
  EXPECT_NE(db.run("INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                   "provider_type, provider_key) VALUES (X'82', X'71', 'embedding', 't', 'k')"),
            0);
  // Stops before version 40, which changes the apply states, so that the row below is written to
  // the older form of the table.
  db.migrate_through(39);
  db.exec(
      "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
      "VALUES (X'91', X'51', 'development', 1);"
      "INSERT INTO runtime_deployment_apply_states (deployment_id, gateway_id, "
      "release_version, content_hash, applied_at) SELECT id, 'gw', 3, 'sha256:x', "
      "'2024-05-06T07:08:09.010Z' FROM runtime_deployments");
  db.migrate_through(42);

  // input_schema was not named in the insert, yet it must read {} here, while the columns that
  // were named keep their values to the letter.
  EXPECT_EQ(db.text("SELECT hex(id) || ' ' || hex(profile_version_id) || ' ' || kind || ' ' || "
                    "provider_type || ' ' || provider_key || ' ' || resource_id || ' ' || config "
                    "|| ' ' || input_schema || ' ' || created_at FROM agent_profile_capabilities"),
            "81 71 chat openclaw openclaw agent-1 {\"a\":1} {} 2024-01-02T03:04:05.678Z");
  // The same statement as before the rebuild. Its id X'82' is still free because the first attempt
  // stored nothing.
  EXPECT_EQ(db.run("INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                   "provider_type, provider_key) VALUES (X'82', X'71', 'embedding', 't', 'k')"),
            0)
      << db.last_error();
  // Dropping a table in SQLite drops its indexes too, so a rebuild has to create them again.
  // Indexes that SQLite makes itself for keys have a NULL sql and are left out.
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE tbl_name = "
                      "'agent_profile_capabilities' AND type = 'index' AND sql IS NOT NULL"),
            (std::vector<std::string>{"agent_profile_capabilities_version_kind_idx"}));

  EXPECT_EQ(db.text("SELECT typeof(deployment_id) || ' ' || gateway_id || ' ' || release_version "
                    "|| ' ' || content_hash || ' ' || applied_at "
                    "FROM runtime_deployment_apply_states"),
            "blob gw 3 sha256:x 2024-05-06T07:08:09.010Z");
  // This is the declared type of the column, while typeof above gives the type of the stored
  // value. SQLite lets the two differ, so both are checked.
  EXPECT_EQ(db.text("SELECT type FROM pragma_table_info('runtime_deployment_apply_states') "
                    "WHERE name = 'deployment_id'"),
            "BLOB");
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE tbl_name = "
                      "'runtime_deployment_apply_states' AND type = 'index' AND sql IS NOT NULL"),
            (std::vector<std::string>{"runtime_deployment_apply_states_gateway_idx"}));
  // text gives no value when the query finds no row, which here means that no helper table of a
  // rebuild is left behind.
  EXPECT_FALSE(
      db.text("SELECT name FROM sqlite_master WHERE name LIKE '%_old' OR "
              "name LIKE '%_rebuilt'"));
  EXPECT_EQ(db.column("SELECT * FROM pragma_foreign_key_check"), std::vector<std::string>{});
}

}  // namespace migration_data_steps_sqlite_test
}  // namespace wexo::server::db
