/*
 * Holds the expected database layout as plain text and turns it into lists that can be compared.
 * Names are kept as blank-separated words inside string literals: a map from table to column
 * names, one string of index names, and one string of nullable columns written as table.column.
 * `words` splits such a string into a sorted vector, so a test can set it against names read from
 * a live database whatever order either side lists them in. Only names and nullability are
 * recorded, not column types, defaults or positions. A renamed column may need changing in both
 * the map and the nullable list, since nothing here ties the two together.
 */
#pragma once
// The final schema that both migration sets end in: the 34 tables with their columns, the named
// indexes and the columns that admit NULL. The dialects' inventory tests compare against it.

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::testing::schema {

// The blank-separated words of `text`, sorted.
inline std::vector<std::string> words(std::string_view text) {
  // The view is copied into a string because it need not end in a null character and the stream
  // keeps its own buffer; the result therefore never depends on how long the caller's text lives.
  // The outer braces matter too: with parentheses in their place the line would declare a function
  // named `in` instead of a stream.
  std::istringstream in{std::string(text)};
  // Owned strings rather than views, since the stream's buffer is gone once the function returns.
  // Empty or all-blank text leaves this vector empty, which is a valid result and not an error.
  std::vector<std::string> out;
  // Extraction skips any run of whitespace, so double blanks or a trailing blank yield no empty
  // words. A dot is not whitespace, so `projects.description` stays one word. The last word ends
  // at the end of input, which still counts as a successful read and is pushed; the next attempt
  // finds nothing and ends the loop. `word` is overwritten on each pass, hence the copy into the
  // vector.
  for (std::string word; in >> word;) out.push_back(word);
  // Sorting drops the written order: "project_id binding_id created_at" becomes binding_id,
  // created_at, project_id. The order is by character code, where an underscore comes before
  // lowercase letters, so `agent_profile_versions_profile_created_idx` precedes
  // `agent_profiles_slug_id_idx`. A list sorted by a database under a language collation may place
  // these two the other way round, so the other side of a comparison should be sorted by the same
  // rule.
  std::sort(out.begin(), out.end());
  // Duplicates are kept, so a name written twice in a list makes the vector one longer and an
  // equality check against distinct names fails instead of hiding the repeat.
  return out;
}

// Adjacent literals are joined with nothing between them, so each piece that is followed by
// another must end in a blank. Without the one after `remote_invocation_enabled`, that name and
// `active_release_version` would fuse into a single word. The same holds for the index and
// nullable strings below. The views point at literals, which live for the whole program. Keys are
// unique: a table entered twice keeps just one entry, with no error. Iteration runs in table-name
// order, not the order written here. `projects.app_id` is listed here but not in the nullable
// string, so a SQLite check has to allow for it separately.
inline const std::map<std::string, std::string_view> kColumns{
    {"projects", "id slug name description gateway_id enabled created_at updated_at owner_user_id app_id"},
    {"project_bindings", "project_id binding_id created_at"},
    {"runtime_deployments",
     "id project_id name is_primary config_sync_enabled trace_mode remote_invocation_enabled "
     "active_release_version created_at updated_at"},
    {"runtime_deployment_gateways", "deployment_id gateway_id created_at"},
    {"runtime_deployment_apply_states", "deployment_id gateway_id release_version content_hash applied_at"},
    {"project_runtime_releases", "id project_id version content_hash manifest created_by created_at"},
    {"runtime_distributions", "id project_id deployment_id name public_id status max_gateways created_at revoked_at"},
    {"runtime_distribution_gateways", "distribution_id machine_id gateway_id created_at"},
    {"guest_projects", "project_id gateway_id claim_token_hash expires_at claimed_by claimed_at created_at"},
    {"agent_profiles", "id project_id slug name description active_version_id archived_at created_at updated_at"},
    {"agent_profile_versions",
     "id profile_id version_number persona runtime presentation source content_hash "
     "change_summary archived_at created_at"},
    {"agent_profile_capabilities",
     "id profile_version_id kind provider_type provider_key resource_id config input_schema "
     "output_schema created_at"},
    {"agent_profile_rollouts", "profile_id profile_version_id weight_bps created_at updated_at"},
    {"agent_bindings", "id profile_id provider gateway_id agent_id config created_at updated_at"},
    {"agent_endpoints", "id slug name profile_id binding_id enabled request_timeout_ms created_at updated_at"},
    {"api_keys", "id project_id name scope_mode permissions key_prefix key_hash created_at revoked_at"},
    {"api_key_profile_scopes", "api_key_id project_id profile_id"},
    {"provider_connections",
     "id project_id provider_key name provider_type base_url config encrypted_secret_json "
     "secret_keys display_secret status last_checked_at source_kind source_key created_at "
     "updated_at"},
    {"custom_providers",
     "id provider_key name provider_type base_url config encrypted_secret_json secret_keys "
     "display_secret status last_checked_at created_at updated_at"},
    {"agent_gateway_sessions",
     "id gateway_id session_id status agents metadata connected_at last_seen_at disconnected_at"},
    {"agent_gateway_credentials",
     "gateway_id credential_prefix credential_hash created_at last_used_at revoked_at "
     "owner_user_id"},
    {"agent_gateway_enrollments",
     "id project_id owner_user_id token_hash expires_at gateway_id consumed_at revoked_at "
     "created_at deployment_id"},
    {"agent_gateway_machines", "machine_id public_key created_at last_seen_at"},
    {"agent_gateway_authorizations",
     "gateway_id machine_id owner_user_id status token_prefix token_hash token_generation "
     "token_expires_at previous_token_hash previous_token_expires_at last_used_at created_at "
     "updated_at revoked_at"},
    {"agent_gateway_pairing_requests", "id machine_id status owner_user_id expires_at created_at resolved_at"},
    {"endpoint_traces",
     "id request_id endpoint_id project_id gateway_session_id profile_id profile_version_id "
     "operation provider_key capability_kind selection_key status latency_ms request response "
     "error created_at completed_at"},
    {"trace_spans",
     "id trace_id parent_span_id name kind status provider_key capability_kind duration_ms "
     "input_summary output_summary attributes error created_at completed_at observation_type "
     "model model_parameters completion_start_ms usage"},
    {"trace_scores", "id trace_id span_id name data_type value source created_at"},
    {"comparisons",
     "id project_id deployment_id gateway_id content_hash status recommendation not_exhaustive "
     "sequential_replay corpus_agents configured_models tested_models passed_models "
     "device_architecture device_backend device_os monotonic_duration_ms started_at "
     "completed_at created_at"},
    {"comparison_runs",
     "id comparison_id position combination_id label rule routes route_labels outcome "
     "first_total_ms first_run_cold repeat_runs_resident repeat_total_median_ms "
     "repeat_total_min_ms repeat_total_max_ms repeat_total_samples repeat_ttft_median_ms "
     "repeat_ttft_min_ms repeat_ttft_max_ms repeat_ttft_samples tokens_per_second "
     "first_process_cpu_percent process_cpu_percent peak_rss_bytes error"},
    {"realtime_sessions", "id project_id profile_id api_key_id token_hash expires_at created_at"},
    {"project_runtime_extensions", "project_id extension_id enabled active_release_ref metadata created_at updated_at"},
    {"project_runtime_channels",
     "id project_id name public_id launch_key_prefix launch_key_hash allowed_origins enabled "
     "created_at updated_at"},
    {"runtime_launch_sessions", "id project_id channel_id token_hash expires_at created_at"},
};

// Indexes created by name in both dialects (in PostgreSQL `projects_app_id_unique` is a unique
// constraint rather than a plain index).
inline constexpr std::string_view kIndexes =
    "projects_owner_user_id_created_at_idx projects_app_id_unique "
    "runtime_deployments_one_primary_idx runtime_deployment_gateways_gateway_idx "
    "runtime_deployment_apply_states_gateway_idx runtime_distributions_project_idx "
    "runtime_distribution_gateways_distribution_idx guest_projects_active_idx "
    "agent_profile_versions_profile_created_idx agent_profile_capabilities_version_kind_created_idx "
    "api_keys_project_created_idx api_keys_project_active_idx "
    "api_key_profile_scopes_project_profile_idx provider_connections_project_idx "
    "agent_gateway_sessions_gateway_id_idx agent_gateway_sessions_one_connected_idx "
    "agent_gateway_credentials_owner_idx agent_gateway_enrollments_active_idx "
    "agent_gateway_enrollments_deployment_idx agent_gateway_authorizations_owner_idx "
    "agent_gateway_pairing_requests_pending_machine_idx agent_gateway_pairing_requests_expiry_idx "
    "endpoint_traces_endpoint_created_idx endpoint_traces_project_created_idx "
    "trace_spans_trace_created_idx trace_scores_trace_created_idx comparisons_project_started_idx "
    "comparison_runs_comparison_position_idx realtime_sessions_expires_idx "
    "project_runtime_extensions_extension_idx project_runtime_channels_project_idx "
    "runtime_launch_sessions_expiry_idx agent_endpoints_binding_enabled_created_idx "
    "agent_endpoints_profile_enabled_created_idx agent_profiles_slug_id_idx agent_bindings_agent_id_idx "
    "agent_profile_rollouts_order_idx";

// Columns that admit NULL, as table.column; every other column is NOT NULL (`projects.app_id`
// admits NULL in SQLite only).
inline constexpr std::string_view kNullable =
    "projects.description projects.owner_user_id "
    "runtime_deployments.active_release_version project_runtime_releases.created_by "
    "runtime_distributions.revoked_at guest_projects.claimed_by guest_projects.claimed_at "
    "agent_profiles.project_id agent_profiles.description agent_profiles.active_version_id "
    "agent_profiles.archived_at agent_profile_versions.change_summary "
    "agent_profile_versions.archived_at agent_profile_capabilities.resource_id "
    "api_keys.revoked_at provider_connections.display_secret "
    "provider_connections.last_checked_at custom_providers.display_secret "
    "custom_providers.last_checked_at agent_gateway_sessions.disconnected_at "
    "agent_gateway_credentials.last_used_at agent_gateway_credentials.revoked_at "
    "agent_gateway_credentials.owner_user_id agent_gateway_enrollments.gateway_id "
    "agent_gateway_enrollments.consumed_at agent_gateway_enrollments.revoked_at "
    "agent_gateway_enrollments.deployment_id agent_gateway_authorizations.owner_user_id "
    "agent_gateway_authorizations.previous_token_hash "
    "agent_gateway_authorizations.previous_token_expires_at "
    "agent_gateway_authorizations.last_used_at agent_gateway_authorizations.revoked_at "
    "agent_gateway_pairing_requests.owner_user_id agent_gateway_pairing_requests.resolved_at "
    "endpoint_traces.endpoint_id endpoint_traces.project_id endpoint_traces.gateway_session_id "
    "endpoint_traces.profile_id endpoint_traces.profile_version_id endpoint_traces.provider_key "
    "endpoint_traces.capability_kind endpoint_traces.selection_key endpoint_traces.latency_ms "
    "endpoint_traces.response endpoint_traces.error endpoint_traces.completed_at "
    "trace_spans.parent_span_id trace_spans.provider_key trace_spans.capability_kind "
    "trace_spans.duration_ms trace_spans.input_summary trace_spans.output_summary "
    "trace_spans.error trace_spans.completed_at trace_spans.model trace_spans.model_parameters "
    "trace_spans.completion_start_ms trace_spans.usage trace_scores.span_id "
    "comparisons.recommendation comparisons.device_backend comparisons.device_os "
    "comparisons.completed_at comparison_runs.first_total_ms comparison_runs.first_run_cold "
    "comparison_runs.repeat_runs_resident comparison_runs.repeat_total_median_ms "
    "comparison_runs.repeat_total_min_ms comparison_runs.repeat_total_max_ms "
    "comparison_runs.repeat_total_samples comparison_runs.repeat_ttft_median_ms "
    "comparison_runs.repeat_ttft_min_ms comparison_runs.repeat_ttft_max_ms "
    "comparison_runs.repeat_ttft_samples comparison_runs.tokens_per_second "
    "comparison_runs.first_process_cpu_percent comparison_runs.process_cpu_percent "
    "comparison_runs.peak_rss_bytes comparison_runs.error realtime_sessions.api_key_id "
    "project_runtime_extensions.active_release_ref";

}  // namespace wexo::testing::schema
