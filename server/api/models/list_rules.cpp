/*
 * Rules and views over lists already loaded from the database: model and agent entries, capability
 * rewrites, lookups and app ownership. The capability functions copy rows into drafts and alter
 * only the drafts, so the caller's rows stay as read. The lookups share one search that returns a
 * pointer into the caller's list, or null. Ownership runs in two steps, from records to entries
 * and from entries to JSON.
 */
#include "server/api/models/list_rules.hpp"

#include <algorithm>

#include "common/json/member.hpp"

#include "server/api/models/project_models.hpp"
#include "server/api/models/runtime_manifest_views.hpp"
#include "server/api/models/view_values.hpp"

namespace wexo::server::api {

namespace {

// Gives the caller its own copy to alter. A field added to the draft type must be copied here too,
// or both capability rewrites below would lose it.
db::ProfileCapabilityDraft draft_of(const db::ProfileCapabilityRow& row) {
  db::ProfileCapabilityDraft draft;
  draft.kind = row.kind;
  draft.provider_type = row.provider_type;
  draft.provider_key = row.provider_key;
  draft.resource_id = row.resource_id;
  draft.config = row.config;
  draft.input_schema = row.input_schema;
  draft.output_schema = row.output_schema;
  return draft;
}

// False when the key is missing, is not a string or names another gateway; in each of these cases
// the caller writes the id anew.
bool names_gateway(const Json& config, std::string_view gateway_id) {
  const Json* found = json::find_member(config, "gatewayId");
  return found != nullptr && found->is_string() && found->get_ref<const std::string&>() == gateway_id;
}

// The result points into the list, so it is valid only as long as the list's storage is. Of
// several matches the earliest wins.
template <typename T, typename Match>
const T* first_match(std::span<const T> list, Match match) {
  auto found = std::find_if(list.begin(), list.end(), match);
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

Json runtime_project_agent_json(const db::ActiveProfileSummary& profile) {
  Json capabilities = Json::array();
  for (const std::string& kind : profile.capability_kinds) capabilities.push_back(kind);
  Json out = Json::object();
  out["capabilities"] = std::move(capabilities);
  out["id"] = uuid_json(profile.id);
  out["name"] = profile.name;
  out["slug"] = profile.slug;
  return out;
}

Json profile_model_json(const db::ActiveProfileSummary& profile) { return profile_model_json(profile.slug); }

Json endpoint_model_json(const db::AgentEndpointRow& endpoint) {
  return endpoint_model_json(endpoint.slug, endpoint.created_at);
}

// Returns a draft for every row in the same order, including those left alone, so the result can
// stand in for the full set. Only rows of the given provider key and agent id get the gateway id,
// and an existing different id is overwritten.
Result<StampedCapabilities, ApiError> stamp_capability_gateway(std::span<const db::ProfileCapabilityRow> rows,
                                                               std::string_view provider_key, std::string_view agent_id,
                                                               std::string_view gateway_id) {
  StampedCapabilities out;
  out.drafts.reserve(rows.size());
  for (const db::ProfileCapabilityRow& row : rows) {
    db::ProfileCapabilityDraft draft = draft_of(row);
    // The resource id is optional: it is tested before being read, and a row without one belongs
    // to no agent.
    const bool of_agent = row.provider_key == provider_key && row.resource_id && *row.resource_id == agent_id;
    if (of_agent && !names_gateway(row.config, gateway_id)) {
      // A key cannot be set on a config that is not an object, so the whole call fails and no
      // drafts are returned. Rows that need no stamp are not checked, whatever their config holds.
      if (!draft.config.is_object()) return unexpected(ApiError::internal());
      draft.config["gatewayId"] = std::string(gateway_id);
      // Set only when a draft really differs from its row, so running this again on stamped rows
      // reports no change.
      out.changed = true;
    }
    out.drafts.push_back(std::move(draft));
  }
  return out;
}

// For source key s, a tool row is dropped, an openclaw row under key a comes out under s, and a
// row of another provider type under key b keeps b. The order of the remaining rows is kept.
std::vector<db::ProfileCapabilityDraft> carry_source_capabilities(std::span<const db::ProfileCapabilityRow> rows,
                                                                  std::string_view source_provider_key) {
  std::vector<db::ProfileCapabilityDraft> drafts;
  for (const db::ProfileCapabilityRow& row : rows) {
    if (row.kind == "tool") continue;
    db::ProfileCapabilityDraft draft = draft_of(row);
    // The test is on the provider type, not the old key, so all openclaw rows end up under the one
    // source key even if they had different ones.
    if (row.provider_type == "openclaw") draft.provider_key = std::string(source_provider_key);
    drafts.push_back(std::move(draft));
  }
  return drafts;
}

const ProviderAdapterDescriptor* find_provider_by_key(std::span<const ProviderAdapterDescriptor> catalog,
                                                      std::string_view key) {
  return first_match(catalog, [&](const ProviderAdapterDescriptor& entry) { return entry.id == key; });
}

// Null when no deployment is marked primary, so the caller must test the result. If several are
// marked, list order decides.
const db::RuntimeDeploymentRow* find_primary_deployment(std::span<const db::RuntimeDeploymentRow> deployments) {
  return first_match(deployments, [](const db::RuntimeDeploymentRow& row) { return row.is_primary; });
}

const db::RuntimeDeploymentRow* find_deployment_by_id(std::span<const db::RuntimeDeploymentRow> deployments,
                                                      const Uuid& id) {
  return first_match(deployments, [&](const db::RuntimeDeploymentRow& row) { return row.id == id; });
}

const db::ProjectRecord* find_app_by_app_id(std::span<const db::ProjectRecord> apps, std::string_view app_id) {
  return first_match(apps, [&](const db::ProjectRecord& app) { return app.app_id == app_id; });
}

bool has_active_api_key_with_prefix(std::span<const auth::ApiKeyRecord> keys, const Uuid& project_id,
                                    std::string_view key_prefix) {
  return std::any_of(keys.begin(), keys.end(), [&](const auth::ApiKeyRecord& key) {
    // All three must hold for the same key: a revoked key with this prefix does not count, nor
    // does an active one in another project.
    return key.project_id == project_id && key.key_prefix == key_prefix && !key.revoked_at;
  });
}

std::vector<AppOwnershipEntry> app_ownership_entries(std::span<const db::ProjectRecord> apps) {
  std::vector<AppOwnershipEntry> entries;
  entries.reserve(apps.size());
  // The braces fill the entry by position, so the order here must follow the member order of
  // AppOwnershipEntry.
  for (const db::ProjectRecord& app : apps) entries.push_back({app.id, app.slug, app.name, app.owner_user_id});
  return entries;
}

Json app_ownership_list_json(std::span<const AppOwnershipEntry> entries) {
  Json apps = Json::array();
  for (const AppOwnershipEntry& entry : entries) {
    // A row is built just to reuse project_ownership_json. Only the four fields an entry has are
    // filled, so that view must not come to rely on others.
    db::ProjectRow row;
    row.id = entry.project_id;
    row.slug = entry.slug;
    row.name = entry.name;
    row.owner_user_id = entry.owner_user_id;
    apps.push_back(project_ownership_json(row));
  }
  Json out = Json::object();
  // With no entries this is still an empty array under apps.
  out["apps"] = std::move(apps);
  return out;
}

}  // namespace wexo::server::api
