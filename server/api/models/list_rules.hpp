#pragma once
// The small list rules the routes share: the runtime agent roster entry, the model list entries of
// profiles and endpoints, the capability drafts of a reconnected or synced profile, the first-match
// lookups and the App ownership entries.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/provider_models.hpp"
#include "server/auth/api_key.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// One agent of the runtime agent roster: capabilities (the listing's kinds), id, name, slug.
Json runtime_project_agent_json(const db::ActiveProfileSummary& profile);
// The model list entries of a profile (by its slug) and of an endpoint (by its slug and creation time).
Json profile_model_json(const db::ActiveProfileSummary& profile);
Json endpoint_model_json(const db::AgentEndpointRow& endpoint);

// The drafts of a reconnected discovered agent's next version, and whether any capability changed.
struct StampedCapabilities {
  std::vector<db::ProfileCapabilityDraft> drafts;
  bool changed = false;
};

// Every row becomes a draft, in order; a row of the agent (same provider key, resource id equal to the
// agent id) whose config does not already name `gateway_id` as its string `gatewayId` gets it. Such a
// row whose config is not an object fails the whole reconnection with the internal error.
Result<StampedCapabilities, ApiError> stamp_capability_gateway(std::span<const db::ProfileCapabilityRow> rows,
                                                               std::string_view provider_key, std::string_view agent_id,
                                                               std::string_view gateway_id);

// The drafts a source sync carries over: "tool" rows dropped (the sync adds its own), "openclaw" rows
// moved to the synced source's provider key, the rest unchanged, in order.
std::vector<db::ProfileCapabilityDraft> carry_source_capabilities(std::span<const db::ProfileCapabilityRow> rows,
                                                                  std::string_view source_provider_key);

// First matches, in list order; null when nothing matches. The pointers point into the lists.
const ProviderAdapterDescriptor* find_provider_by_key(std::span<const ProviderAdapterDescriptor> catalog,
                                                      std::string_view key);
const db::RuntimeDeploymentRow* find_primary_deployment(std::span<const db::RuntimeDeploymentRow> deployments);
const db::RuntimeDeploymentRow* find_deployment_by_id(std::span<const db::RuntimeDeploymentRow> deployments,
                                                      const Uuid& id);
const db::ProjectRecord* find_app_by_app_id(std::span<const db::ProjectRecord> apps, std::string_view app_id);
// A key of the App with this prefix that has not been revoked exists.
bool has_active_api_key_with_prefix(std::span<const auth::ApiKeyRecord> keys, const Uuid& project_id,
                                    std::string_view key_prefix);

// One entry of the App ownership list.
struct AppOwnershipEntry {
  Uuid project_id;
  std::string slug;
  std::string name;
  std::optional<std::string> owner_user_id;  // none: the App has no owner
};

std::vector<AppOwnershipEntry> app_ownership_entries(std::span<const db::ProjectRecord> apps);
// {"apps": [...]}, each entry in the ownership view (projectId, slug, name, ownerUserId).
Json app_ownership_list_json(std::span<const AppOwnershipEntry> entries);

}  // namespace wexo::server::api
