// The final PostgreSQL schema after the whole set: the tables and columns both dialects share, the
// column types of the PostgreSQL mapping, nullability, the named indexes and constraints.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/server/db/postgres_scratch.hpp"
#include "tests/server/db/schema_inventory.hpp"

namespace wexo::server::db {
namespace schema_inventory_postgres_test {

using wexo::testing::ScratchPostgres;
using wexo::testing::schema::kColumns;
using wexo::testing::schema::kIndexes;
using wexo::testing::schema::kNullable;
using wexo::testing::schema::words;

// Every column that is not TEXT, by its PostgreSQL type (udt_name); every time column (named
// *_at) is TIMESTAMPTZ and is checked by name.
const std::map<std::string, std::string_view> kTypes{
    {"uuid",
     "projects.id project_bindings.project_id project_bindings.binding_id runtime_deployments.id "
     "runtime_deployments.project_id runtime_deployment_gateways.deployment_id "
     "runtime_deployment_apply_states.deployment_id project_runtime_releases.id "
     "project_runtime_releases.project_id runtime_distributions.id runtime_distributions.project_id "
     "runtime_distributions.deployment_id runtime_distribution_gateways.distribution_id "
     "guest_projects.project_id agent_profiles.id agent_profiles.project_id "
     "agent_profiles.active_version_id agent_profile_versions.id agent_profile_versions.profile_id "
     "agent_profile_capabilities.id agent_profile_capabilities.profile_version_id "
     "agent_profile_rollouts.profile_id agent_profile_rollouts.profile_version_id "
     "agent_bindings.id agent_bindings.profile_id agent_endpoints.id agent_endpoints.profile_id "
     "agent_endpoints.binding_id api_keys.id api_keys.project_id api_key_profile_scopes.api_key_id "
     "api_key_profile_scopes.project_id api_key_profile_scopes.profile_id provider_connections.id "
     "provider_connections.project_id custom_providers.id agent_gateway_sessions.id "
     "agent_gateway_sessions.session_id agent_gateway_enrollments.id "
     "agent_gateway_enrollments.project_id agent_gateway_enrollments.deployment_id "
     "agent_gateway_pairing_requests.id endpoint_traces.id endpoint_traces.request_id "
     "endpoint_traces.endpoint_id endpoint_traces.project_id endpoint_traces.gateway_session_id "
     "endpoint_traces.profile_id endpoint_traces.profile_version_id trace_spans.id "
     "trace_spans.trace_id trace_spans.parent_span_id trace_scores.id trace_scores.trace_id "
     "trace_scores.span_id comparisons.id comparisons.project_id comparisons.deployment_id "
     "comparison_runs.id comparison_runs.comparison_id realtime_sessions.id "
     "realtime_sessions.project_id realtime_sessions.profile_id realtime_sessions.api_key_id "
     "project_runtime_extensions.project_id project_runtime_channels.id "
     "project_runtime_channels.project_id project_runtime_channels.public_id "
     "runtime_launch_sessions.id runtime_launch_sessions.project_id "
     "runtime_launch_sessions.channel_id"},
    {"int8",
     "runtime_deployments.active_release_version runtime_deployment_apply_states.release_version "
     "project_runtime_releases.version runtime_distributions.max_gateways "
     "agent_gateway_authorizations.token_generation endpoint_traces.latency_ms "
     "trace_spans.duration_ms trace_spans.completion_start_ms comparisons.monotonic_duration_ms "
     "comparison_runs.first_total_ms comparison_runs.repeat_total_median_ms "
     "comparison_runs.repeat_total_min_ms comparison_runs.repeat_total_max_ms "
     "comparison_runs.repeat_ttft_median_ms comparison_runs.repeat_ttft_min_ms "
     "comparison_runs.repeat_ttft_max_ms comparison_runs.peak_rss_bytes"},
    {"int4",
     "agent_profile_versions.version_number agent_profile_rollouts.weight_bps "
     "agent_endpoints.request_timeout_ms comparisons.corpus_agents comparisons.configured_models "
     "comparisons.tested_models comparisons.passed_models comparison_runs.position "
     "comparison_runs.repeat_total_samples comparison_runs.repeat_ttft_samples"},
    {"float8",
     "comparison_runs.tokens_per_second comparison_runs.first_process_cpu_percent "
     "comparison_runs.process_cpu_percent"},
    {"bool",
     "projects.enabled runtime_deployments.is_primary runtime_deployments.config_sync_enabled "
     "runtime_deployments.remote_invocation_enabled agent_endpoints.enabled "
     "comparisons.not_exhaustive comparisons.sequential_replay comparison_runs.first_run_cold "
     "comparison_runs.repeat_runs_resident project_runtime_extensions.enabled "
     "project_runtime_channels.enabled"},
    {"jsonb",
     "project_runtime_releases.manifest agent_profile_versions.persona "
     "agent_profile_versions.runtime agent_profile_versions.presentation "
     "agent_profile_versions.source agent_profile_capabilities.config "
     "agent_profile_capabilities.input_schema agent_profile_capabilities.output_schema "
     "agent_bindings.config api_keys.permissions provider_connections.config "
     "custom_providers.config agent_gateway_sessions.agents agent_gateway_sessions.metadata "
     "endpoint_traces.request endpoint_traces.response trace_spans.input_summary "
     "trace_spans.output_summary trace_spans.attributes trace_spans.model_parameters "
     "trace_spans.usage trace_scores.value comparison_runs.routes comparison_runs.route_labels "
     "project_runtime_extensions.metadata"},
    {"bytea",
     "guest_projects.claim_token_hash api_keys.key_hash agent_gateway_credentials.credential_hash "
     "agent_gateway_enrollments.token_hash agent_gateway_authorizations.token_hash "
     "agent_gateway_authorizations.previous_token_hash realtime_sessions.token_hash "
     "project_runtime_channels.launch_key_hash runtime_launch_sessions.token_hash"},
    {"_text",
     "provider_connections.secret_keys custom_providers.secret_keys "
     "project_runtime_channels.allowed_origins"},
};

// Constraint names that the schema spells out.
constexpr std::string_view kNamedConstraints =
    "projects_app_id_unique agent_profiles_id_project_key agent_profiles_active_version_fk "
    "agent_profile_capabilities_kind_check api_keys_scope_mode_check api_keys_id_project_key "
    "api_keys_permissions_check provider_connections_source_kind_check "
    "endpoint_traces_resource_check";

// Left open after the WHERE clause so that a caller can append a further "AND ..." condition, as
// the nullability test does; the column inventory runs it as it stands. Each row is one
// "table.column" string, the form in which the expected lists are built. The migration history
// table is left out because kColumns does not describe it.
constexpr const char* kTableColumns =
    "SELECT table_name || '.' || column_name FROM information_schema.columns "
    "WHERE table_schema = 'public' AND table_name <> 'wexo_schema_history' ";

// Every test gets a fixture and a scratch database of its own, so the row that one test inserts
// cannot be seen by another.
class PostgresSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    WEXO_REQUIRE_POSTGRES(server);
    // Created here and not in a constructor, because the server it needs is known only once the
    // macro above has introduced it.
    db_ = std::make_unique<ScratchPostgres>(server);
    // The SQLite fixture passes the same number, and both are compared with the same kColumns,
    // kNullable and kIndexes; the two numbers and the shared lists have to change together.
    db_->migrate_through(47);
  }
  // Sorts in C++ and not with ORDER BY, because the database's collation may weigh punctuation
  // differently from std::string. By bytes '_' comes before 's', so "agent_profile_versions.id"
  // precedes "agent_profiles.id" on both sides of a comparison. Duplicates are kept, so a repeated
  // row makes an equality fail.
  std::vector<std::string> sorted(std::string_view sql) const {
    auto rows = db_->column(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::unique_ptr<ScratchPostgres> db_;
};

TEST_F(PostgresSchema, HasTheThirtyFourTablesWithTheirColumns) {
  std::vector<std::string> expected_tables;
  std::vector<std::string> expected_columns;
  // The table names are not sorted afterwards, so the first comparison relies on kColumns yielding
  // its tables in byte order.
  for (const auto& [table, columns] : kColumns) {
    expected_tables.push_back(table);
    for (const auto& column : words(columns)) expected_columns.push_back(table + "." + column);
  }
  std::sort(expected_columns.begin(), expected_columns.end());
  // Whole lists are compared, so a table that the inventory does not mention fails the test just
  // as a missing one does.
  EXPECT_EQ(sorted("SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND "
                   "tablename <> 'wexo_schema_history'"),
            expected_tables);
  EXPECT_EQ(sorted(kTableColumns), expected_columns);
}

// Builds one "table.column type" line per column in two passes: first the columns listed in
// kTypes, then the rest of kColumns with a type derived from the name.
TEST_F(PostgresSchema, ColumnsHaveTheTypesOfThePostgresMapping) {
  std::vector<std::string> expected;
  // Names that already have an explicit type. Without this set the second pass would expect
  // projects.id twice, once as uuid and once as text.
  std::set<std::string> typed;
  // Entries are not checked against kColumns here, but a misspelled column still fails, since its
  // line has no counterpart in the database.
  for (const auto& [type, columns] : kTypes) {
    for (const auto& column : words(columns)) {
      expected.push_back(column + " " + type);
      typed.insert(column);
    }
  }
  for (const auto& [table, columns] : kColumns) {
    for (const auto& column : words(columns)) {
      const auto name = table + "." + column;
      if (typed.count(name)) continue;
      // The suffix decides: projects.created_at becomes "projects.created_at timestamptz",
      // projects.slug becomes "projects.slug text". The parentheses are needed because + binds
      // tighter than the conditional operator.
      expected.push_back(name + (column.ends_with("_at") ? " timestamptz" : " text"));
    }
  }
  // The passes append explicitly typed columns before all others, so the lines must be put in one
  // order before they are compared.
  std::sort(expected.begin(), expected.end());
  // udt_name tells array types apart: a text array is "_text", where data_type would say only
  // ARRAY.
  EXPECT_EQ(sorted("SELECT table_name || '.' || column_name || ' ' || udt_name "
                   "FROM information_schema.columns WHERE table_schema = 'public' "
                   "AND table_name <> 'wexo_schema_history'"),
            expected);
}

TEST_F(PostgresSchema, OnlyTheNullableColumnsAdmitNull) {
  // Works in both directions: a column that lost its NOT NULL shows up as an extra row, one that
  // gained it as a missing row. The comparison is by position, so words() has to yield byte order.
  EXPECT_EQ(sorted(fmt::format("{} AND is_nullable = 'YES'", kTableColumns)), words(kNullable));
}

TEST_F(PostgresSchema, HasEveryNamedIndexAndConstraint) {
  // Indexes created by name, as opposed to those behind a key constraint.
  auto expected =
      words(fmt::format("{} agent_profiles_project_slug_idx agent_gateway_credentials_active_idx", kIndexes));
  // On PostgreSQL this name belongs to a constraint, which the query below filters out, and it is
  // checked with kNamedConstraints instead. kIndexes must contain it, because erasing the end
  // iterator is undefined.
  expected.erase(std::find(expected.begin(), expected.end(), "projects_app_id_unique"));
  // The index behind a primary key or unique constraint carries the constraint's name, so
  // excluding the names in pg_constraint leaves those made by CREATE INDEX.
  EXPECT_EQ(sorted("SELECT indexname FROM pg_indexes WHERE schemaname = 'public' AND indexname "
                   "NOT IN (SELECT conname FROM pg_constraint) "
                   "AND tablename <> 'wexo_schema_history'"),
            expected);
  // PostgreSQL lets different tables use the same constraint name, so a count of exactly 1 rules
  // out a duplicate as well as an absence.
  for (const auto& name : words(kNamedConstraints)) {
    EXPECT_EQ(db_->integer(fmt::format("SELECT count(*) FROM pg_constraint WHERE conname = '{}'", name)), 1) << name;
  }
  // The key pairs the version with the profile's own id, so a profile can only activate a version
  // whose profile_id is that profile. Being deferred, the check waits for the commit, and a
  // profile may name a version that is inserted later in the same transaction. A null
  // active_version_id is not checked.
  EXPECT_EQ(db_->text("SELECT pg_get_constraintdef(oid) FROM pg_constraint "
                      "WHERE conname = 'agent_profiles_active_version_fk'"),
            "FOREIGN KEY (active_version_id, id) REFERENCES agent_profile_versions(id, profile_id) "
            "DEFERRABLE INITIALLY DEFERRED");
  // The index covers only rows where is_primary is true: a second primary deployment of one
  // project is refused, while any number of non-primary ones may share its project_id.
  EXPECT_EQ(db_->text("SELECT indexdef FROM pg_indexes WHERE indexname = "
                      "'runtime_deployments_one_primary_idx'"),
            "CREATE UNIQUE INDEX runtime_deployments_one_primary_idx ON public.runtime_deployments "
            "USING btree (project_id) WHERE is_primary");
}

TEST_F(PostgresSchema, DefaultTimesAreTheCurrentTime) {
  // Leaves out created_at, updated_at and enabled so that their defaults apply. app_id has to be
  // given, since it is not nullable in this dialect.
  db_->exec(
      "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES "
      "(gen_random_uuid(), 's', 'n', '', 'wexo_app_x')");
  // now() is the start time of the transaction, so both defaults of one INSERT are exactly equal.
  // The one-minute window only separates a current time from a fixed one.
  EXPECT_EQ(db_->text("SELECT (created_at = updated_at AND created_at > NOW() - interval '1 minute' "
                      "AND enabled)::text FROM projects"),
            "true");
  // DISTINCT folds all columns of these names into one row, so a single differing default adds a
  // second row and fails. The default is compared as text: CURRENT_TIMESTAMP would not match,
  // although it means the same. The history table is not excluded here.
  EXPECT_EQ(db_->column("SELECT DISTINCT column_default FROM information_schema.columns WHERE "
                        "table_schema = 'public' AND column_name IN ('created_at', 'updated_at', "
                        "'connected_at', 'applied_at')"),
            std::vector<std::string>{"now()"});
}

}  // namespace schema_inventory_postgres_test
}  // namespace wexo::server::db
