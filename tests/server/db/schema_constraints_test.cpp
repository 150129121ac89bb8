// The keys, checks and defaults of the final SQLite schema, one case per rule.

#include <gtest/gtest.h>

#include <deque>

#include "tests/server/db/sqlite_scratch.hpp"

namespace wexo::server::db {
namespace {

using testing::ScratchSqlite;

// Two Apps (a1, a2), each with a profile (b1, b2) and its version 1 (c1, c2); App a1 also has a
// primary deployment (d1), a binding (e1) with an endpoint, an API key (f1), a distribution, a
// connected session on gw-1, a guest row, a machine with a pending pairing request and an
// authorization, a trace, a comparison and a launch channel.
constexpr const char* kFixture = R"sql(
INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES
  (X'a1', 'app-1', 'App 1', 'gw-1', 'wexo_app_1'), (X'a2', 'app-2', 'App 2', 'gw-2', 'wexo_app_2');
INSERT INTO runtime_deployments (id, project_id, name, is_primary) VALUES (X'd1', X'a1', 'development', 1);
INSERT INTO agent_profiles (id, project_id, slug, name) VALUES
  (X'b1', X'a1', 'helper', 'Helper'), (X'b2', X'a2', 'helper', 'Helper');
INSERT INTO agent_profile_versions (id, profile_id, version_number, content_hash) VALUES
  (X'c1', X'b1', 1, 'h1'), (X'c2', X'b2', 1, 'h2');
UPDATE agent_profiles SET active_version_id = X'c1' WHERE id = X'b1';
INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id) VALUES
  (X'e1', X'b1', 'openclaw', 'gw-1', 'agent-1');
INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) VALUES
  (X'e9', 'helper', 'Helper', X'b1', X'e1');
INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, key_prefix, key_hash) VALUES
  (X'f1', X'a1', 'key', 'selected', '{}', 'wexo_k', X'0f01'),
  (X'f2', X'a2', 'key', 'all', '{}', 'wexo_k', X'0f02');
INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, max_gateways)
  VALUES (X'71', X'a1', X'd1', 'App registration', 'wexo_app_1', 1000);
INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) VALUES
  (X'51', 'gw-1', X'5101', 'connected');
INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('m-1', 'pk-1');
INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) VALUES
  (X'61', 'm-1', '2030-01-01T00:00:00.000Z');
INSERT INTO agent_gateway_authorizations (gateway_id, machine_id, token_prefix, token_hash,
  token_expires_at) VALUES ('gw-1', 'm-1', 'tok', X'0a01', '2030-01-01T00:00:00.000Z');
INSERT INTO endpoint_traces (id, request_id, project_id, status, request) VALUES
  (X'81', X'8101', X'a1', 'ok', '{}');
INSERT INTO comparisons (id, project_id, deployment_id, gateway_id, content_hash, status,
  not_exhaustive, sequential_replay, corpus_agents, configured_models, tested_models,
  passed_models, device_architecture, monotonic_duration_ms, started_at) VALUES
  (X'91', X'a1', X'd1', 'gw-1', 'sha256:x', 'completed', 0, 0, 1, 1, 1, 1, 'arm64', 5,
   '2024-01-01T00:00:00.000Z');
INSERT INTO project_runtime_channels (id, project_id, name, public_id, launch_key_prefix,
  launch_key_hash) VALUES (X'31', X'a1', 'web', X'3101', 'launch_1', X'3102');
)sql";

struct ConstraintCase {
  const char* name;
  const char* sql;
  int expected;                 // 0, or the extended constraint code of the refusal
  const char* check = nullptr;  // afterwards, this query's first value must be `value`
  const char* value = nullptr;
};

void PrintTo(const ConstraintCase& c, std::ostream* out) { *out << c.name; }

constexpr int kOk = 0;
constexpr int kUnique = SQLITE_CONSTRAINT_UNIQUE;
constexpr int kCheck = SQLITE_CONSTRAINT_CHECK;
constexpr int kForeignKey = SQLITE_CONSTRAINT_FOREIGNKEY;
// SQLite reports a delete refused by ON DELETE RESTRICT ("FOREIGN KEY constraint failed") with the
// extended code of a trigger constraint, not SQLITE_CONSTRAINT_FOREIGNKEY.
constexpr int kRestrict = SQLITE_CONSTRAINT_TRIGGER;

std::string endpoint(const char* id, const char* timeout) {
  return fmt::format(
      "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id{}) "
      "VALUES (X'{}', 'ep-{}', 'n', X'b1', X'e1'{}{})",
      timeout ? ", request_timeout_ms" : "", id, id, timeout ? ", " : "", timeout ? timeout : "");
}

std::string rollout(const char* weight) {
  return fmt::format(
      "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, "
      "weight_bps) VALUES (X'b1', X'c1', {})",
      weight);
}

std::string guest(const char* claimed_by, const char* claimed_at) {
  return fmt::format(
      "INSERT INTO guest_projects (project_id, gateway_id, claim_token_hash, "
      "expires_at, claimed_by, claimed_at) VALUES (X'a2', 'gw-guest', X'99', "
      "'2030-01-01T00:00:00.000Z', {}, {})",
      claimed_by, claimed_at);
}

std::string run(const char* outcome, const char* first_total, const char* total_group,
                const char* error) {
  return fmt::format(
      "INSERT INTO comparison_runs (id, comparison_id, position, combination_id, label, rule, "
      "routes, route_labels, outcome, first_total_ms, repeat_total_median_ms, "
      "repeat_total_min_ms, repeat_total_max_ms, repeat_total_samples, error) VALUES "
      "(X'92', X'91', 0, 'c-0', 'l', 'r', '[]', '[]', '{}', {}, {}, {})",
      outcome, first_total, total_group, error);
}

// Cases whose statement text is built above are kept as std::string here.
struct Table {
  std::deque<std::string> texts;  // stable addresses for the c_str() pointers kept in `cases`
  std::vector<ConstraintCase> cases;
  const char* keep(std::string text) {
    texts.push_back(std::move(text));
    return texts.back().c_str();
  }
};

const std::vector<ConstraintCase>& cases() {
  static Table table = [] {
    Table t;
    auto& c = t.cases;
    // Deployments (one primary per App).
    c.push_back({"second_primary_deployment_refused",
                 "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
                 "VALUES (X'd2', X'a1', 'production', 1)",
                 kUnique});
    c.push_back({"non_primary_deployments_accepted",
                 "INSERT INTO runtime_deployments (id, project_id, name) VALUES "
                 "(X'd2', X'a1', 'staging'), (X'd3', X'a1', 'qa')",
                 kOk, "SELECT count(*) FROM runtime_deployments", "3"});
    c.push_back({"primary_deployment_of_another_app_accepted",
                 "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
                 "VALUES (X'd2', X'a2', 'development', 1)",
                 kOk});
    c.push_back({"deployment_name_unique_per_app",
                 "INSERT INTO runtime_deployments (id, project_id, name) "
                 "VALUES (X'd2', X'a1', 'development')",
                 kUnique});
    c.push_back({"is_primary_two_refused",
                 "INSERT INTO runtime_deployments (id, project_id, name, is_primary) "
                 "VALUES (X'd2', X'a2', 'x', 2)",
                 kCheck});
    c.push_back({"trace_mode_outside_list_refused",
                 "INSERT INTO runtime_deployments (id, project_id, name, trace_mode) "
                 "VALUES (X'd2', X'a2', 'x', 'verbose')",
                 kCheck});
    c.push_back(
        {"deployment_defaults",
         "INSERT INTO runtime_deployments (id, project_id, name) VALUES (X'd2', X'a2', 'x')", kOk,
         "SELECT is_primary || config_sync_enabled || trace_mode || "
         "remote_invocation_enabled FROM runtime_deployments WHERE id = X'd2'",
         "01summary0"});
    // Endpoints.
    c.push_back({"request_timeout_499_refused", t.keep(endpoint("ea", "499")), kCheck});
    c.push_back({"request_timeout_120001_refused", t.keep(endpoint("ea", "120001")), kCheck});
    c.push_back({"request_timeout_500_accepted", t.keep(endpoint("ea", "500")), kOk});
    c.push_back({"request_timeout_120000_accepted", t.keep(endpoint("ea", "120000")), kOk});
    c.push_back({"request_timeout_default_30000", t.keep(endpoint("ea", nullptr)), kOk,
                 "SELECT request_timeout_ms FROM agent_endpoints WHERE id = X'ea'", "30000"});
    c.push_back({"endpoint_slug_unique_across_apps",
                 "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id) "
                 "VALUES (X'ea', 'helper', 'n', X'b1', X'e1')",
                 kUnique});
    c.push_back({"binding_named_by_endpoint_cannot_be_deleted",
                 "DELETE FROM agent_bindings WHERE id = X'e1'", kRestrict});
    c.push_back({"app_whose_profile_has_an_endpoint_cannot_be_deleted",
                 "DELETE FROM projects WHERE id = X'a1'", kRestrict});
    c.push_back({"app_without_endpoints_deleted_with_its_rows",
                 "DELETE FROM projects WHERE id = X'a2'", kOk,
                 "SELECT count(*) FROM agent_profiles WHERE id = X'b2'", "0"});
    // Rollouts.
    c.push_back({"weight_0_refused", t.keep(rollout("0")), kCheck});
    c.push_back({"weight_10001_refused", t.keep(rollout("10001")), kCheck});
    c.push_back({"weight_1_accepted", t.keep(rollout("1")), kOk});
    c.push_back({"weight_10000_accepted", t.keep(rollout("10000")), kOk});
    c.push_back({"rollout_of_another_profiles_version_refused",
                 "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) "
                 "VALUES (X'b1', X'c2', 100)",
                 kForeignKey});
    // Profiles and versions.
    c.push_back({"active_version_of_another_profile_refused_at_commit",
                 "BEGIN; UPDATE agent_profiles SET active_version_id = X'c2' WHERE id = X'b1'; "
                 "COMMIT",
                 kForeignKey});
    c.push_back({"profile_before_its_first_version_in_one_transaction",
                 "BEGIN; INSERT INTO agent_profiles (id, project_id, slug, name, "
                 "active_version_id) VALUES (X'b3', X'a1', 'new', 'New', X'c3'); "
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b3', 1, 'h'); COMMIT",
                 kOk, "SELECT hex(active_version_id) FROM agent_profiles WHERE id = X'b3'", "C3"});
    c.push_back({"profile_slug_unique_within_app",
                 "INSERT INTO agent_profiles (id, project_id, slug, name) "
                 "VALUES (X'b3', X'a1', 'helper', 'x')",
                 kUnique});
    c.push_back({"app_less_profiles_share_a_slug",
                 "INSERT INTO agent_profiles (id, slug, name) VALUES (X'b3', 's', 'x'), "
                 "(X'b4', 's', 'x')",
                 kOk});
    c.push_back({"version_number_unique_per_profile",
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b1', 1, 'h')",
                 kUnique});
    c.push_back({"version_number_zero_refused",
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b1', 0, 'h')",
                 kCheck});
    c.push_back({"version_defaults",
                 "INSERT INTO agent_profile_versions (id, profile_id, version_number, "
                 "content_hash) VALUES (X'c3', X'b1', 2, 'h')",
                 kOk,
                 "SELECT persona || runtime || presentation || source FROM "
                 "agent_profile_versions WHERE id = X'c3'",
                 R"({"files": {}}{}{}{})"});
    c.push_back({"persona_must_be_valid_json",
                 "UPDATE agent_profile_versions SET persona = '{' WHERE id = X'c1'", kCheck});
    c.push_back({"profile_with_active_version_deleted_by_cascade",
                 "DELETE FROM agent_endpoints; DELETE FROM agent_profiles WHERE id = X'b1'", kOk,
                 "SELECT count(*) FROM agent_profile_versions WHERE profile_id = X'b1'", "0"});
    c.push_back({"capability_kind_embedding_accepted",
                 "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                 "provider_type, provider_key) VALUES (X'cc', X'c1', 'embedding', 't', 'k')",
                 kOk});
    c.push_back({"capability_kind_outside_list_refused",
                 "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, "
                 "provider_type, provider_key) VALUES (X'cc', X'c1', 'video', 't', 'k')",
                 kCheck});
    // API keys and scopes.
    c.push_back({"scope_with_profile_of_same_app_accepted",
                 "INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) "
                 "VALUES (X'f1', X'a1', X'b1')",
                 kOk});
    c.push_back({"scope_with_profile_of_another_app_refused",
                 "INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id) "
                 "VALUES (X'f1', X'a1', X'b2')",
                 kForeignKey});
    c.push_back({"key_digest_unique_across_apps",
                 "INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, "
                 "key_prefix, key_hash) VALUES (X'f3', X'a2', 'k', 'all', '{}', 'p', X'0f01')",
                 kUnique});
    c.push_back({"scope_mode_outside_list_refused",
                 "INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, "
                 "key_prefix, key_hash) VALUES (X'f3', X'a2', 'k', 'some', '{}', 'p', X'0f03')",
                 kCheck});
    c.push_back({"permissions_must_be_valid_json",
                 "INSERT INTO api_keys (id, project_id, name, scope_mode, permissions, "
                 "key_prefix, key_hash) VALUES (X'f3', X'a2', 'k', 'all', 'none', 'p', X'0f03')",
                 kCheck});
    // Provider connections.
    c.push_back({"provider_source_kind_outside_list_refused",
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_kind, source_key) VALUES "
                 "(X'aa', X'a1', 'openai', 'n', 'openai', 'u', 's', 'other', 'openai')",
                 kCheck});
    c.push_back({"provider_connection_upsert_keeps_one_row_per_key",
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_key) VALUES "
                 "(X'aa', X'a1', 'openai', 'first', 'openai', 'u', 's', 'openai');"
                 "INSERT INTO provider_connections (id, project_id, provider_key, name, "
                 "provider_type, base_url, encrypted_secret_json, source_key) VALUES "
                 "(X'ab', X'a1', 'openai', 'second', 'openai', 'u', 's', 'openai') "
                 "ON CONFLICT (project_id, provider_key) DO UPDATE SET name = excluded.name",
                 kOk,
                 "SELECT count(*) || name || status || source_kind || secret_keys FROM "
                 "provider_connections",
                 "1secondconfiguredregistry[]"});
    // App-side tables.
    c.push_back({"projects_without_app_id_do_not_collide",
                 "INSERT INTO projects (id, slug, name, gateway_id) VALUES "
                 "(X'a3', 'x', 'x', ''), (X'a4', 'y', 'y', '')",
                 kOk});
    c.push_back({"app_id_unique",
                 "INSERT INTO projects (id, slug, name, gateway_id, app_id) VALUES "
                 "(X'a3', 'x', 'x', '', 'wexo_app_1')",
                 kUnique});
    c.push_back({"release_content_unique_per_app",
                 "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, "
                 "manifest) VALUES (X'01', X'a1', 1, 'sha256:a', '{}'), "
                 "(X'02', X'a1', 2, 'sha256:a', '{}')",
                 kUnique});
    c.push_back({"release_content_shared_by_two_apps_accepted",
                 "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, "
                 "manifest) VALUES (X'01', X'a1', 1, 'sha256:a', '{}'), "
                 "(X'02', X'a2', 1, 'sha256:a', '{}')",
                 kOk});
    c.push_back({"claimed_by_without_claimed_at_refused", t.keep(guest("'user'", "NULL")), kCheck});
    c.push_back({"claimed_at_without_claimed_by_refused",
                 t.keep(guest("NULL", "'2024-01-01T00:00:00.000Z'")), kCheck});
    c.push_back({"unclaimed_guest_accepted", t.keep(guest("NULL", "NULL")), kOk});
    c.push_back(
        {"claimed_guest_accepted", t.keep(guest("'user'", "'2024-01-01T00:00:00.000Z'")), kOk});
    c.push_back({"same_machine_registered_twice_changes_nothing",
                 "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, "
                 "gateway_id) VALUES (X'71', 'm-1', 'gw-9');"
                 "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, "
                 "gateway_id) VALUES (X'71', 'm-1', 'gw-9') "
                 "ON CONFLICT (distribution_id, machine_id) DO NOTHING",
                 kOk, "SELECT count(*) FROM runtime_distribution_gateways", "1"});
    c.push_back({"gateway_registered_through_two_distributions_refused",
                 "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, "
                 "public_id, max_gateways) VALUES (X'72', X'a1', X'd1', 'second', 'pub-2', 5);"
                 "INSERT INTO runtime_distribution_gateways (distribution_id, machine_id, "
                 "gateway_id) VALUES (X'71', 'm-1', 'gw-9'), (X'72', 'm-2', 'gw-9')",
                 kUnique});
    c.push_back({"distribution_status_outside_list_refused",
                 "UPDATE runtime_distributions SET status = 'paused'", kCheck});
    c.push_back({"distribution_max_gateways_zero_refused",
                 "UPDATE runtime_distributions SET max_gateways = 0", kCheck});
    // Agent Gateway tables.
    c.push_back({"second_connected_session_refused",
                 "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) "
                 "VALUES (X'52', 'gw-1', X'5201', 'connected')",
                 kUnique});
    c.push_back({"connected_session_after_the_first_disconnected_accepted",
                 "UPDATE agent_gateway_sessions SET status = 'disconnected'; "
                 "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) "
                 "VALUES (X'52', 'gw-1', X'5201', 'connected'), "
                 "(X'53', 'gw-1', X'5301', 'disconnected')",
                 kOk});
    c.push_back({"connected_sessions_of_two_gateways_accepted",
                 "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status) "
                 "VALUES (X'52', 'gw-2', X'5201', 'connected')",
                 kOk, "SELECT agents || metadata FROM agent_gateway_sessions WHERE id = X'52'",
                 "[]{}"});
    c.push_back({"revoked_authorization_without_revoked_at_refused",
                 "UPDATE agent_gateway_authorizations SET status = 'revoked'", kCheck});
    c.push_back({"active_authorization_with_revoked_at_refused",
                 "UPDATE agent_gateway_authorizations SET revoked_at = '2024-01-01T00:00:00.000Z'",
                 kCheck});
    c.push_back({"previous_token_without_expiry_refused",
                 "UPDATE agent_gateway_authorizations SET previous_token_hash = X'0a00'", kCheck});
    c.push_back({"previous_token_with_expiry_accepted",
                 "UPDATE agent_gateway_authorizations SET previous_token_hash = X'0a00', "
                 "previous_token_expires_at = '2030-01-01T00:00:00.000Z'",
                 kOk});
    c.push_back({"second_pending_pairing_request_refused",
                 "INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) "
                 "VALUES (X'62', 'm-1', '2030-01-01T00:00:00.000Z')",
                 kUnique});
    c.push_back({"pairing_request_after_the_first_resolved_accepted",
                 "UPDATE agent_gateway_pairing_requests SET status = 'rejected', "
                 "resolved_at = '2024-01-01T00:00:00.000Z';"
                 "INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) "
                 "VALUES (X'62', 'm-1', '2030-01-01T00:00:00.000Z')",
                 kOk});
    c.push_back({"resolved_pairing_request_without_resolved_at_refused",
                 "UPDATE agent_gateway_pairing_requests SET status = 'approved'", kCheck});
    c.push_back({"pending_pairing_request_with_resolved_at_refused",
                 "UPDATE agent_gateway_pairing_requests SET resolved_at = "
                 "'2024-01-01T00:00:00.000Z'",
                 kCheck});
    c.push_back(
        {"two_machines_with_one_public_key_refused",
         "INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('m-2', 'pk-1')",
         kUnique});
    c.push_back({"deleting_a_machine_removes_its_authorization_and_requests",
                 "DELETE FROM agent_gateway_machines", kOk,
                 "SELECT (SELECT count(*) FROM agent_gateway_authorizations) + "
                 "(SELECT count(*) FROM agent_gateway_pairing_requests)",
                 "0"});
    // Traces.
    c.push_back({"trace_without_endpoint_and_app_refused",
                 "INSERT INTO endpoint_traces (id, request_id, status, request) "
                 "VALUES (X'82', X'8201', 'ok', '{}')",
                 kCheck});
    c.push_back({"trace_with_endpoint_and_app_accepted",
                 "INSERT INTO endpoint_traces (id, request_id, endpoint_id, project_id, status, "
                 "request) VALUES (X'82', X'8201', X'e9', X'a1', 'ok', '{}')",
                 kOk, "SELECT operation FROM endpoint_traces WHERE id = X'82'",
                 "chat.completions"});
    c.push_back({"trace_request_id_unique",
                 "INSERT INTO endpoint_traces (id, request_id, project_id, status, request) "
                 "VALUES (X'82', X'8101', X'a1', 'ok', '{}')",
                 kUnique});
    c.push_back({"span_observation_type_outside_list_refused",
                 "INSERT INTO trace_spans (id, trace_id, name, kind, status, observation_type) "
                 "VALUES (X'83', X'81', 's', 'k', 'ok', 'metric')",
                 kCheck});
    c.push_back({"span_observation_type_defaults_to_span",
                 "INSERT INTO trace_spans (id, trace_id, name, kind, status) "
                 "VALUES (X'83', X'81', 's', 'k', 'ok')",
                 kOk, "SELECT observation_type || attributes FROM trace_spans", "span{}"});
    c.push_back({"score_upsert_replaces_the_same_source_and_name",
                 "INSERT INTO trace_scores (id, trace_id, name, data_type, value, source) "
                 "VALUES (X'84', X'81', 'q', 'numeric', '1', 'user');"
                 "INSERT INTO trace_scores (id, trace_id, name, data_type, value, source) "
                 "VALUES (X'85', X'81', 'q', 'numeric', '2', 'user') "
                 "ON CONFLICT (trace_id, name, source) DO UPDATE SET value = excluded.value",
                 kOk, "SELECT count(*) || value FROM trace_scores", "12"});
    c.push_back({"deleting_a_session_clears_the_trace_reference",
                 "UPDATE endpoint_traces SET gateway_session_id = X'5101'; "
                 "DELETE FROM agent_gateway_sessions",
                 kOk, "SELECT count(*) FROM endpoint_traces WHERE gateway_session_id IS NULL",
                 "1"});
    // Comparisons.
    c.push_back({"passed_run_with_three_samples_accepted",
                 t.keep(run("passed", "0", "10, 5, 20, 3", "NULL")), kOk});
    c.push_back({"passed_run_with_two_samples_refused",
                 t.keep(run("passed", "0", "10, 5, 20, 2", "NULL")), kCheck});
    c.push_back({"passed_run_without_samples_refused",
                 t.keep(run("passed", "0", "NULL, NULL, NULL, NULL", "NULL")), kCheck});
    c.push_back({"passed_run_with_an_error_refused",
                 t.keep(run("passed", "0", "10, 5, 20, 3", "'boom'")), kCheck});
    c.push_back(
        {"min_above_median_refused", t.keep(run("failed", "0", "5, 10, 20, 3", "'e'")), kCheck});
    c.push_back(
        {"partly_set_group_refused", t.keep(run("failed", "0", "10, NULL, 20, 3", "'e'")), kCheck});
    c.push_back({"failed_run_without_error_refused",
                 t.keep(run("failed", "NULL", "NULL, NULL, NULL, NULL", "NULL")), kCheck});
    c.push_back({"failed_run_with_error_accepted",
                 t.keep(run("failed", "NULL", "NULL, NULL, NULL, NULL", "'e'")), kOk});
    c.push_back({"comparison_completed_before_start_refused",
                 "UPDATE comparisons SET completed_at = '2023-12-31T23:59:59.999Z'", kCheck});
    c.push_back(
        {"comparison_negative_count_refused", "UPDATE comparisons SET tested_models = -1", kCheck});
    // Runtime extensions, channels and realtime sessions.
    c.push_back({"extension_id_of_two_characters_refused",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id) "
                 "VALUES (X'a1', 'ab')",
                 kCheck});
    c.push_back({"extension_id_with_a_space_accepted",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id) "
                 "VALUES (X'a1', 'a b')",
                 kOk});
    c.push_back({"empty_release_ref_refused",
                 "INSERT INTO project_runtime_extensions (project_id, extension_id, "
                 "active_release_ref) VALUES (X'a1', 'ext', '')",
                 kCheck});
    c.push_back({"channel_name_of_129_characters_refused",
                 "UPDATE project_runtime_channels SET name = printf('%.129c', 'n')", kCheck});
    c.push_back({"channel_name_of_128_characters_accepted",
                 "UPDATE project_runtime_channels SET name = printf('%.128c', 'n')", kOk});
    c.push_back({"launch_key_prefix_of_7_characters_refused",
                 "UPDATE project_runtime_channels SET launch_key_prefix = 'launch1'", kCheck});
    c.push_back({"realtime_session_for_profile_of_another_app_refused",
                 "INSERT INTO realtime_sessions (id, project_id, profile_id, token_hash, "
                 "expires_at) VALUES (X'41', X'a1', X'b2', X'4101', '2030-01-01T00:00:00.000Z')",
                 kForeignKey});
    c.push_back({"realtime_session_removed_with_its_key",
                 "INSERT INTO realtime_sessions (id, project_id, profile_id, api_key_id, "
                 "token_hash, expires_at) VALUES (X'41', X'a1', X'b1', X'f1', X'4101', "
                 "'2030-01-01T00:00:00.000Z'); DELETE FROM api_keys WHERE id = X'f1'",
                 kOk, "SELECT count(*) FROM realtime_sessions", "0"});
    return t;
  }();
  return table.cases;
}

class SqliteSchemaConstraint : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(SqliteSchemaConstraint, Holds) {
  const auto& c = GetParam();
  ScratchSqlite db;
  db.migrate_through(42);
  db.exec(kFixture);

  const int rc = db.run(c.sql);
  if (c.expected == kOk) {
    EXPECT_EQ(rc, kOk) << db.last_error();
  } else {
    EXPECT_EQ(rc, c.expected) << "got " << sqlite3_errstr(rc) << ": " << db.last_error();
  }
  if (c.check) {
    EXPECT_EQ(db.text(c.check), std::string(c.value));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SqliteSchemaConstraint, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wexo::server::db
