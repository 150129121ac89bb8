#include "server/api/invocation/agents_list_route.hpp"

#include <variant>

#include "server/api/invocation/invocation_admission.hpp"

namespace wexo::server::api {

Json invocation_agent_entry(const db::ActiveProfileSummary& profile) {
  Json kinds = Json::array();
  for (const auto& kind : profile.capability_kinds) kinds.push_back(kind);
  Json entry = Json::object();
  entry["capabilities"] = std::move(kinds);
  entry["description"] = profile.description ? Json(*profile.description) : Json(nullptr);
  entry["id"] = profile.id.to_string();
  entry["name"] = profile.name;
  entry["presentation"] = profile.presentation;
  entry["slug"] = profile.slug;
  entry["version"] = json::json_integer(profile.version_number);
  return entry;
}

asio::awaitable<Result<Json, ApiError>> list_invocation_agents(const AppState& state,
                                                               router::Param<"project_slug"> slug,
                                                               const net::HttpHeaders& headers) {
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(const AuthenticatedCaller caller, co_await std::move(authenticating));
  auto loading = load_invocation_app(state, std::move(slug.value));
  WEXO_CO_TRY(const db::ProjectRow project, co_await std::move(loading));
  std::optional<std::vector<Uuid>> allowed;
  if (!caller.is_operator()) {
    const auth::ApiKeyRecord& key = *caller.api_key;
    if (key.project_id != project.id) co_return unexpected(ApiError::agent_access_denied());
    if (key.permissions.agents == auth::ResourcePermission::none)
      co_return unexpected(ApiError::endpoint_access_denied());
    if (const auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&key.agent_scope)) allowed = selected->profileIds;
  }
  auto listing = state.database.list_profiles_with_active_version(project.id, allowed);
  WEXO_CO_TRY(const std::vector<db::ActiveProfileSummary> profiles, co_await std::move(listing));
  Json data = Json::array();
  for (const auto& profile : profiles) data.push_back(invocation_agent_entry(profile));
  Json list = Json::object();
  list["data"] = std::move(data);
  list["object"] = "list";
  co_return list;
}

}  // namespace wexo::server::api
