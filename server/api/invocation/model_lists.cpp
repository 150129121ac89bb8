/*
 * Builds the model lists that callers can choose from. Both routes authenticate first and, for a
 * key, check its permission before profile_models_of_app turns the key's scope into a filter and
 * lists the App's profiles. list_chat_model_profiles narrows the stored profiles to those whose
 * chat capability resolves and, for runtime providers, whose gateway allows remote invocation. The
 * operator on the unscoped route gets endpoints instead, in the same JSON shape plus a creation
 * time.
 */
#include "server/api/invocation/model_lists.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <variant>

#include "server/api/invocation/invocation_admission.hpp"

namespace wexo::server::api {

namespace {

constexpr std::string_view kOwnedBy = "wexo";

// Looks only at the kinds in the summary, so it drops a profile before any lookup of its
// resolution or gateway.
bool lists_kind(const db::ActiveProfileSummary& profile, std::string_view kind) {
  return std::find(profile.capability_kinds.begin(), profile.capability_kinds.end(), kind) !=
         profile.capability_kinds.end();
}

Json model_entry(const std::string& id) {
  Json entry = Json::object();
  entry["id"] = id;
  entry["object"] = "model";
  entry["owned_by"] = kOwnedBy;
  return entry;
}

// An empty array is a valid list: a caller with nothing to choose from gets "data":[] and no
// error.
Json model_list(Json data) {
  Json list = Json::object();
  list["data"] = std::move(data);
  list["object"] = "list";
  return list;
}

Json profile_model_list(const std::vector<db::ActiveProfileSummary>& profiles) {
  Json data = Json::array();
  for (const auto& profile : profiles) data.push_back(model_entry(profile.slug));
  return model_list(std::move(data));
}

// The profile ids a key's scope selects; none for the operator or a key that sees every profile.
std::optional<std::vector<Uuid>> allowed_profiles_of(const AuthenticatedCaller& caller) {
  // The operator must be ruled out first, because the next step reads caller.api_key.
  if (caller.is_operator()) return std::nullopt;
  // get_if gives null for any other kind of scope, which ends in nullopt, meaning no restriction.
  // A selection without ids stays an empty vector, which isn't the same as nullopt.
  if (const auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&caller.api_key->agent_scope)) {
    return selected->profileIds;
  }
  return std::nullopt;
}

asio::awaitable<Result<Json, ApiError>> profile_models_of_app(const AppState& state, const Uuid& project_id,
                                                              const AuthenticatedCaller& caller) {
  // Kept as a named local because list_chat_model_profiles takes it by reference and runs only
  // when awaited; a temporary would be gone by then.
  const std::optional<std::vector<Uuid>> allowed = allowed_profiles_of(caller);
  auto listing = list_chat_model_profiles(state, project_id, allowed);
  WEXO_CO_TRY(const std::vector<db::ActiveProfileSummary> profiles, co_await std::move(listing));
  co_return profile_model_list(profiles);
}

}  // namespace

asio::awaitable<Result<std::vector<db::ActiveProfileSummary>, ApiError>> list_chat_model_profiles(
    const AppState& state, const Uuid& project_id, const std::optional<std::vector<Uuid>>& allowed_profiles) {
  auto listing = state.database.list_profiles_with_active_version(project_id, allowed_profiles);
  WEXO_CO_TRY(std::vector<db::ActiveProfileSummary> profiles, co_await std::move(listing));
  const std::string chat_kind = "chat";
  const std::optional<std::string> no_selection_key;
  // Every profile's chat resolution in one go rather than one resolution per listed profile.
  auto resolving = state.database.resolve_app_invocation_profiles(project_id, chat_kind, no_selection_key);
  WEXO_CO_TRY(std::vector<db::ResolvedProfileCapabilityRow> resolutions, co_await std::move(resolving));
  // Maps a profile id to a row inside `resolutions`. The map holds plain pointers, so that vector
  // must neither grow nor go away while the map is in use.
  std::unordered_map<Uuid, const db::ResolvedProfileCapabilityRow*> resolved_by_profile;
  // emplace doesn't overwrite, so if a profile had several rows, the first would count.
  for (const auto& resolution : resolutions) resolved_by_profile.emplace(resolution.profile_id, &resolution);
  std::unordered_map<std::string, bool> gateway_allows;  // one question per gateway
  std::vector<db::ActiveProfileSummary> kept;
  for (db::ActiveProfileSummary& profile : profiles) {
    if (!lists_kind(profile, chat_kind)) continue;
    // An invocation names the profile by its slug, and a slug that reads as a UUID is taken as an id.
    const Uuid selected = Uuid::parse(profile.slug).value_or(profile.id);
    // Looks up what an invocation with this slug would reach. If profile A's slug is the text of
    // profile B's id, A is listed only when B resolves.
    const auto found = resolved_by_profile.find(selected);
    // No row means that the profile doesn't resolve for chat, so it is skipped and the rest of the
    // list goes on.
    if (found == resolved_by_profile.end()) continue;
    const db::ResolvedProfileCapabilityRow& resolved = *found->second;
    // Only this provider type depends on a gateway; a profile of any other type is kept without
    // asking.
    if (resolved.provider_type == "wexo-runtime") {
      const std::optional<std::string> gateway_id = capability_gateway_id(resolved);
      if (!gateway_id) continue;
      // Remembers a no as well as a yes: three profiles on one gateway cost one query. The
      // question goes straight to the database, not through the invocation read cache.
      auto known = gateway_allows.find(*gateway_id);
      if (known == gateway_allows.end()) {
        auto asking = state.database.gateway_allows_remote_invocation(project_id, *gateway_id);
        // A failed query ends the whole list with its error, so a gateway that couldn't be checked
        // is never taken as a refusal.
        WEXO_CO_TRY(const bool allowed, co_await std::move(asking));
        known = gateway_allows.emplace(*gateway_id, allowed).first;
      }
      if (!known->second) continue;
    }
    // The move comes last because the steps above still read the profile. Appending in loop order
    // keeps the order of the database.
    kept.push_back(std::move(profile));
  }
  co_return kept;
}

Json endpoint_model_list(const std::vector<db::AgentEndpointRow>& endpoints) {
  Json data = Json::array();
  for (const auto& endpoint : endpoints) {
    // floor rounds down to whole seconds, also before the epoch: 10.9 s gives 10 and -0.5 s gives
    // -1.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(endpoint.created_at).time_since_epoch().count();
    Json entry = model_entry(endpoint.slug);
    entry["created"] = json::json_integer(seconds);
    data.push_back(std::move(entry));
  }
  return model_list(std::move(data));
}

asio::awaitable<Result<Json, ApiError>> list_project_models(const AppState& state, router::Param<"project_slug"> slug,
                                                            const net::HttpHeaders& headers) {
  auto authenticating = authenticate_project_request(state, headers);
  // Authentication comes before the App is loaded, so a caller who fails it gets the same answer
  // whether or not the slug exists.
  WEXO_CO_TRY(const AuthenticatedCaller caller, co_await std::move(authenticating));
  auto loading = load_invocation_app(state, std::move(slug.value));
  WEXO_CO_TRY(const db::ProjectRow project, co_await std::move(loading));
  // Needs the id of the loaded App to compare with the key's. The member pointer names the
  // permission to test.
  WEXO_CO_CHECK(check_key_for_app(caller, project.id, &auth::ApiKeyPermissions::chatCompletions));
  auto listing = profile_models_of_app(state, project.id, caller);
  co_return co_await std::move(listing);
}

asio::awaitable<Result<Json, ApiError>> list_models(const AppState& state, const net::HttpHeaders& headers) {
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(const AuthenticatedCaller caller, co_await std::move(authenticating));
  // This branch always returns, so the code below can rely on caller.api_key.
  if (caller.is_operator()) {
    auto reading = state.database.list_enabled_endpoints();
    WEXO_CO_TRY(const std::vector<db::AgentEndpointRow> endpoints, co_await std::move(reading));
    co_return endpoint_model_list(endpoints);
  }
  // The permission is tested directly because the App is taken from the key itself, which leaves
  // no other App to compare with.
  if (caller.api_key->permissions.chatCompletions != auth::EndpointPermission::access) {
    co_return unexpected(ApiError::endpoint_access_denied());
  }
  // A switched-off App's keys list nothing, as its invocation routes serve nothing.
  auto loading = load_invocation_app(state, caller.api_key->project_id);
  WEXO_CO_TRY(const db::ProjectRow project, co_await std::move(loading));
  // From here the list is built as on the scoped route, so a key sees the same profiles on both.
  auto listing = profile_models_of_app(state, project.id, caller);
  co_return co_await std::move(listing);
}

}  // namespace wexo::server::api
