#pragma once
// Who may invoke which profile of an App, and the small readers of an admitted profile that several
// invocation routes share.
//
//   auto admitting = admit_invocation(state, headers, slug, &auth::ApiKeyPermissions::embeddings, model,
//                                     "embedding", user);
//   WEXO_CO_TRY(AdmittedInvocation admitted, co_await std::move(admitting));
//
// An App that is switched off serves none of its keys: 403 app_disabled ("this App is disabled"),
// not the NotFound of a missing App.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/project_request_auth.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// The longest model text an invocation request may name, in bytes.
inline constexpr std::size_t kMaxModelBytes = 128;

// The route family member of a key's permissions: &auth::ApiKeyPermissions::chatCompletions, ...
using RoutePermission = auth::EndpointPermission auth::ApiKeyPermissions::*;

struct AdmittedInvocation {
  AuthenticatedCaller caller;
  db::ProjectRow project;
  db::ResolvedProfileCapabilityRow profile;
};

// The App of an invocation route: NotFound when there is none by that slug or it is disabled.
asio::awaitable<Result<db::ProjectRow, ApiError>> load_invocation_app(const AppState& state, std::string slug);
// The same by id (the unscoped routes, the key's own App).
asio::awaitable<Result<db::ProjectRow, ApiError>> load_invocation_app(const AppState& state, Uuid id);

// For a project key only, in order: another App's key is AgentAccessDenied; a key whose level for
// `permission` is not "access" is EndpointAccessDenied. The operator passes.
Result<void, ApiError> check_key_for_app(const AuthenticatedCaller& caller, const Uuid& project_id,
                                         RoutePermission permission);

// authenticate_project_request, the App (load_invocation_app), check_key_for_app, then
// resolve_caller_profile.
asio::awaitable<Result<AdmittedInvocation, ApiError>> admit_invocation(const AppState& state,
                                                                       const net::HttpHeaders& headers,
                                                                       std::string slug, RoutePermission permission,
                                                                       std::string model, std::string capability_kind,
                                                                       std::optional<std::string> selection_key);

// Database::resolve_invocation_profile for the App; its NotFound is AgentAccessDenied for a key
// (NotFound stays for the operator); a key whose selected scope lacks the profile is
// AgentAccessDenied.
asio::awaitable<Result<db::ResolvedProfileCapabilityRow, ApiError>> resolve_caller_profile(
    const AppState& state, const AuthenticatedCaller& caller, const db::ProjectRow& project, std::string model,
    std::string capability_kind, std::optional<std::string> selection_key);

// What a chat request's model names within its App: a profile's chat capability (the read cache's
// row, shared and never null), or an agent endpoint.
using ChatTarget = std::variant<std::shared_ptr<const db::ResolvedProfileCapabilityRow>, db::EndpointTargetRow>;

// The chat capability of the profile the model names (slug or id); only when no profile serves it,
// the App's endpoint it names (Database::resolve_endpoint). A key's NotFound and a target outside
// its selected scope are AgentAccessDenied, as in resolve_caller_profile.
asio::awaitable<Result<ChatTarget, ApiError>> resolve_caller_chat_target(const AppState& state,
                                                                         const AuthenticatedCaller& caller,
                                                                         const db::ProjectRow& project,
                                                                         std::string model,
                                                                         std::optional<std::string> selection_key);

// `requestTimeoutMs` of a settings object when it is a non-negative integer (no fraction or
// exponent), clamped to 500..120000 ms; `fallback` in every other case.
std::chrono::milliseconds request_timeout_from_settings(const Json& settings, std::chrono::milliseconds fallback);

// The trimmed, non-blank string `gatewayId` of the capability's config; only when the config is not
// an object or has no such member, the version source's. A member that is present but unusable
// gives none, without looking further.
std::optional<std::string> capability_gateway_id(const db::ResolvedProfileCapabilityRow& profile);

// True when the config's `tools` is an array with an element that is exactly `tool`, or an object
// whose `name` is exactly `tool`.
bool config_lists_tool(const Json& config, std::string_view tool);

}  // namespace wexo::server::api
