/*
 * Turns a request's headers, App and model into either an admitted invocation or the error the
 * caller may see. Control runs authentication, App lookup, key check, then profile resolution, and
 * the first failure ends it. App and profile reads go through the shared read cache, while the
 * enabled, permission and scope checks run again on whatever it returns, so a cached row does not
 * carry an earlier caller's admission. Chat requests have their own resolver, which can fall back
 * from a profile to an endpoint. The remaining helpers read settings out of JSON and do no I/O.
 */
#include "server/api/invocation/invocation_admission.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "server/api/invocation/invocation_read_cache.hpp"
#include "server/api/invocation/invocation_reads.hpp"

namespace wexo::server::api {

namespace {

constexpr std::int64_t kMinRequestTimeoutMs = 500;
constexpr std::int64_t kMaxRequestTimeoutMs = 120'000;

// A switched-off App serves nothing, and says so: a missing App is the one that is not found.
Result<db::ProjectRow, ApiError> enabled_app(Result<db::ProjectRow, ApiError> loaded) {
  // A failed load keeps its own error. The flag is tested on the loaded row, after the cache, so a
  // disabled App's row may be cached and is still refused here.
  if (!loaded) return unexpected(std::move(loaded).error());
  if (!loaded->enabled) return unexpected(ApiError::app_disabled());
  return std::move(loaded).value();
}

}  // namespace

asio::awaitable<Result<db::ProjectRow, ApiError>> load_invocation_app(const AppState& state, std::string slug) {
  // The prefix keeps slugs and ids apart in the one `apps` cache: an App whose slug looks like
  // another App's id cannot be served under that id's entry.
  std::string key = "slug:";
  key += slug;
  // The lambda holds `slug` by reference. That works because `slug` lives in this coroutine's
  // frame, which stays alive until the await below finishes; returning `loading` unawaited would
  // leave the reference dangling.
  auto loading = read_through(state, &InvocationReadCache::apps, std::move(key),
                              [&] { return state.database.get_project_row_by_slug(slug); });
  co_return enabled_app(co_await std::move(loading));
}

asio::awaitable<Result<db::ProjectRow, ApiError>> load_invocation_app(const AppState& state, Uuid id) {
  auto loading = read_through(state, &InvocationReadCache::apps, "id:" + id.to_string(),
                              [&] { return state.database.get_project_row(id); });
  co_return enabled_app(co_await std::move(loading));
}

Result<void, ApiError> check_key_for_app(const AuthenticatedCaller& caller, const Uuid& project_id,
                                         RoutePermission permission) {
  // Must stay first: the lines below dereference `api_key`, which is only done for callers that
  // are not the operator.
  if (caller.is_operator()) return {};
  if (caller.api_key->project_id != project_id) return unexpected(ApiError::agent_access_denied());
  // `permission` is a pointer to member, so one check serves each route family. Only the exact
  // level `access` passes; any other level is refused.
  if (caller.api_key->permissions.*permission != auth::EndpointPermission::access) {
    return unexpected(ApiError::endpoint_access_denied());
  }
  return {};
}

asio::awaitable<Result<AdmittedInvocation, ApiError>> admit_invocation(const AppState& state,
                                                                       const net::HttpHeaders& headers,
                                                                       std::string slug, RoutePermission permission,
                                                                       std::string model, std::string capability_kind,
                                                                       std::optional<std::string> selection_key) {
  auto authenticating = authenticate_project_request(state, headers);
  WEXO_CO_TRY(AuthenticatedCaller caller, co_await std::move(authenticating));
  auto loading = load_invocation_app(state, std::move(slug));
  WEXO_CO_TRY(db::ProjectRow project, co_await std::move(loading));
  // Runs before the model is resolved, so a key of another App or without the permission gets the
  // same answer whether or not the model exists.
  WEXO_CO_CHECK(check_key_for_app(caller, project.id, permission));
  auto resolving = resolve_caller_profile(state, caller, project, model, capability_kind, selection_key);
  WEXO_CO_TRY(db::ResolvedProfileCapabilityRow profile, co_await std::move(resolving));
  co_return AdmittedInvocation{std::move(caller), std::move(project), std::move(profile)};
}

namespace {

// The profile a resolution names: an endpoint's target, or a profile's capability row as the read
// cache shares it.
const Uuid& profile_id_of(const db::EndpointTargetRow& row) { return row.profile_id; }
// Dereferences without a check, so a successful resolution must carry a non-null row.
const Uuid& profile_id_of(const std::shared_ptr<const db::ResolvedProfileCapabilityRow>& row) {
  return row->profile_id;
}

// What a project key gets for a resolution: NotFound is AgentAccessDenied, and so is a profile
// outside the key's selected scope. The operator gets the resolution as it is.
template <typename Row>
Result<Row, ApiError> admit_resolved(const AuthenticatedCaller& caller, Result<Row, ApiError> resolved) {
  if (caller.is_operator()) return resolved;
  if (!resolved) {
    if (resolved.error().kind() == ApiError::Kind::NotFound) return unexpected(ApiError::agent_access_denied());
    // Only NotFound is disguised for a key; other failures, such as a database error, pass through
    // unchanged.
    return resolved;
  }
  // A scope of another kind skips this test. A selected scope with an empty list refuses every
  // profile.
  if (const auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&caller.api_key->agent_scope)) {
    const auto& ids = selected->profileIds;
    if (std::find(ids.begin(), ids.end(), profile_id_of(*resolved)) == ids.end()) {
      return unexpected(ApiError::agent_access_denied());
    }
  }
  return resolved;
}

}  // namespace

asio::awaitable<Result<db::ResolvedProfileCapabilityRow, ApiError>> resolve_caller_profile(
    const AppState& state, const AuthenticatedCaller& caller, const db::ProjectRow& project, std::string model,
    std::string capability_kind, std::optional<std::string> selection_key) {
  // The reader takes its arguments by reference: every one is a named local here.
  auto resolving = read_invocation_profile(state, project.id, model, capability_kind, selection_key);
  WEXO_CO_TRY(const SharedProfileCapability profile, admit_resolved(caller, co_await std::move(resolving)));
  // Copies the row out of the shared pointer, so the caller owns its profile and the cached row
  // stays untouched.
  co_return *profile;
}

asio::awaitable<Result<ChatTarget, ApiError>> resolve_caller_chat_target(const AppState& state,
                                                                         const AuthenticatedCaller& caller,
                                                                         const db::ProjectRow& project,
                                                                         std::string model,
                                                                         std::optional<std::string> selection_key) {
  const std::string capability_kind = "chat";
  auto resolving = read_invocation_profile(state, project.id, model, capability_kind, selection_key);
  auto profile = co_await std::move(resolving);
  // Only NotFound leads on to the endpoint lookup. A profile that exists but lies outside the
  // key's scope is refused here, so an endpoint of the same name cannot stand in for it. This test
  // has to see the raw result, because admit_resolved would turn a key's NotFound into
  // AgentAccessDenied.
  if (profile || profile.error().kind() != ApiError::Kind::NotFound) {
    WEXO_CO_TRY(SharedProfileCapability row, admit_resolved(caller, std::move(profile)));
    co_return ChatTarget(std::move(row));
  }
  // `model` can be moved now because the profile read that used it by reference has finished. This
  // lookup goes straight to the database, not through the read cache.
  auto finding = state.database.resolve_endpoint(project.id, std::move(model));
  WEXO_CO_TRY(db::EndpointTargetRow endpoint, admit_resolved(caller, co_await std::move(finding)));
  co_return ChatTarget(std::move(endpoint));
}

std::chrono::milliseconds request_timeout_from_settings(const Json& settings, std::chrono::milliseconds fallback) {
  const Json* member = json::find_member(settings, "requestTimeoutMs");
  if (member == nullptr) return fallback;
  std::int64_t ms = 0;
  if (member->is_number_unsigned()) {
    // The cap is applied while the value is still unsigned; casting first could turn a number
    // above the signed 64-bit range negative, and the clamp would then raise it to the minimum
    // instead of lowering it to the maximum.
    ms = static_cast<std::int64_t>(std::min<std::uint64_t>(member->get<std::uint64_t>(), kMaxRequestTimeoutMs));
  } else if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    ms = member->get<std::int64_t>();
  } else {
    return fallback;
  }
  return std::chrono::milliseconds(std::clamp(ms, kMinRequestTimeoutMs, kMaxRequestTimeoutMs));
}

std::optional<std::string> capability_gateway_id(const db::ResolvedProfileCapabilityRow& profile) {
  const Json* member = json::find_member(profile.capability_config, "gatewayId");
  // The source is consulted only when the config has no member at all: a config value of "  "
  // yields none even if the source names a gateway.
  if (member == nullptr) member = json::find_member(profile.source, "gatewayId");
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Returns an owned string, so the result does not depend on the lifetime of `profile`.
  return std::string(trimmed);
}

// With `tools` as ["search", {"name": "fetch"}], both "search" and "fetch" match, but "Search"
// does not, as the comparison is case-sensitive. A missing or non-array `tools` lists nothing.
bool config_lists_tool(const Json& config, std::string_view tool) {
  const Json* tools = json::find_member(config, "tools");
  if (tools == nullptr || !tools->is_array()) return false;
  return std::any_of(tools->begin(), tools->end(), [&](const Json& entry) {
    if (entry.is_string()) return entry.get_ref<const std::string&>() == tool;
    const Json* name = json::find_member(entry, "name");
    // An entry without a string `name` counts as no match, and the scan goes on to the next one.
    return name != nullptr && name->is_string() && name->get_ref<const std::string&>() == tool;
  });
}

}  // namespace wexo::server::api
