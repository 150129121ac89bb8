/*
 * Normalises the profile list of an API key's agent scope and turns key records into JSON views.
 * The scope form hands its list to the list form only when the scope is Selected, so both apply
 * the same limits. The create view starts from the ordinary view, so a field added there appears
 * in both.
 */
#include "server/api/models/api_key_models.hpp"

#include <algorithm>

#include "common/time/rfc3339.hpp"

namespace wexo::server::api {

Result<std::vector<Uuid>, ApiError> normalize_scope_profile_ids(std::vector<Uuid> profile_ids) {
  // Sorting comes first because unique drops only adjacent repeats: b, a, b becomes a, b.
  std::sort(profile_ids.begin(), profile_ids.end());
  profile_ids.erase(std::unique(profile_ids.begin(), profile_ids.end()), profile_ids.end());
  // Counted after repeats are gone, so 300 ids with 200 distinct ones pass.
  if (profile_ids.empty() || profile_ids.size() > 256) {
    return unexpected(ApiError::invalid(kSelectedProfileCountOutOfRange));
  }
  return profile_ids;
}

Result<std::optional<auth::ApiKeyAgentScope>, ApiError> normalize_api_key_profile_ids(
    std::optional<auth::ApiKeyAgentScope> scope) {
  // Null for an absent scope as well as for another alternative. Otherwise it points into scope,
  // so the assignment below changes the value returned.
  auto* selected = scope ? std::get_if<auth::ApiKeyScopeSelected>(&*scope) : nullptr;
  if (selected == nullptr) return scope;
  WEXO_TRY(selected->profileIds, normalize_scope_profile_ids(std::move(selected->profileIds)));
  return scope;
}

Json api_key_json(const auth::ApiKeyRecord& key) {
  Json view = Json::object();
  view["agentScope"] = json::to_value(key.agent_scope);
  view["createdAt"] = format_rfc3339(key.created_at);
  view["id"] = key.id.to_string();
  view["keyPrefix"] = key.key_prefix;
  view["name"] = key.name;
  view["permissions"] = json::to_value(key.permissions);
  view["projectId"] = key.project_id.to_string();
  view["revokedAt"] = key.revoked_at ? Json(format_rfc3339(*key.revoked_at)) : Json(nullptr);
  return view;
}

Json created_api_key_json(const auth::ApiKeyRecord& key, std::string_view plaintext_key) {
  Json view = api_key_json(key);
  view["key"] = std::string(plaintext_key);
  return view;
}

}  // namespace wexo::server::api
