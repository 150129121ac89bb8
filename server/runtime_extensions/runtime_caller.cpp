#include "server/runtime_extensions/runtime_caller.hpp"

#include "common/text/unicode.hpp"
#include "common/token_prefixes.hpp"
#include "server/auth/operator_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/query.hpp"

namespace wexo::server::runtime_extensions {

namespace {

// The App and the expiry of the launch session whose token digest is `token_hash`, while it has
// not expired (a session expiring now has), or none.
asio::awaitable<Result<std::optional<std::pair<Uuid, Timestamp>>, ApiError>> launch_session_project(
    const db::Database& database, const crypto::Sha256Digest& token_hash) {
  static constexpr sql::Statement q{
      "SELECT project_id, expires_at FROM runtime_launch_sessions "
      "WHERE token_hash = $1 AND expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      "SELECT project_id, expires_at FROM runtime_launch_sessions WHERE token_hash = $1 AND expires_at > NOW()"};
  co_return co_await db::fetch_optional<std::pair<Uuid, Timestamp>>(database.pool(), q, token_hash);
}

Result<void, ApiError> check_caller_reaches(const RuntimeCaller& caller, const Uuid& project_id) {
  if (const auto* api_key = std::get_if<RuntimeCaller::ApiKey>(&caller.kind)) {
    if (api_key->key.project_id != project_id) return unexpected(ApiError::forbidden());
    if (api_key->key.permissions.runtime != auth::EndpointPermission::access) {
      return unexpected(ApiError::endpoint_access_denied());
    }
  } else if (const auto* session = std::get_if<RuntimeCaller::LaunchSession>(&caller.kind)) {
    if (session->project_id != project_id) return unexpected(ApiError::forbidden());
  }
  return {};
}

}  // namespace

asio::awaitable<Result<RuntimeCaller, ApiError>> authenticate_runtime_request(const AppState& state,
                                                                              std::optional<std::string> token) {
  if (!token) co_return unexpected(ApiError::unauthorized());
  const std::string presented(trim_whitespace(*token));
  if (presented.empty()) co_return unexpected(ApiError::unauthorized());

  const auto& admin_key = state.deployment_authority.admin_key;
  if (admin_key && auth::is_admin_key(presented, *admin_key)) co_return RuntimeCaller{RuntimeCaller::Operator{}};

  // Launch tokens are stored under the same tag and pepper as project API keys: one digest serves both.
  // Each kind begins with its prefix, so a token of neither is refused without a lookup.
  const auto digest = auth::tagged_sha256(auth::kProjectApiKeyTag, state.config->api_key_pepper, presented);
  if (presented.starts_with(kProjectApiKeyPrefix)) {
    auto key = co_await state.database.get_api_key_by_hash(digest);
    if (key) co_return RuntimeCaller{RuntimeCaller::ApiKey{std::move(key).value()}};
    if (key.error().kind() != ApiError::Kind::Forbidden) co_return unexpected(std::move(key).error());
  }
  if (!presented.starts_with(kLaunchTokenPrefix)) co_return unexpected(ApiError::forbidden());

  WEXO_CO_TRY(auto session_project, co_await launch_session_project(state.database, digest));
  if (!session_project) co_return unexpected(ApiError::forbidden());
  co_return RuntimeCaller{RuntimeCaller::LaunchSession{session_project->first, session_project->second}};
}

asio::awaitable<Result<ResolvedProjectRuntime, ApiError>> resolve_project_runtime(const AppState& state,
                                                                                  std::string slug,
                                                                                  RuntimeCaller caller) {
  auto loading = state.database.get_project_by_slug(std::move(slug));
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  WEXO_CO_CHECK(check_caller_reaches(caller, project.id));

  WEXO_CO_TRY(auto setting, co_await state.database.get_project_runtime_extension(project.id));
  if (!setting || !setting->enabled || !setting->active_release_ref) {
    co_return unexpected(ApiError::runtime_not_published());
  }
  const gateway::RuntimeExtension* extension =
      gateway::find_runtime_extension(state.config->runtime_extensions, setting->extension_id);
  if (!extension) co_return unexpected(ApiError::runtime_extension_unavailable());
  co_return ResolvedProjectRuntime{std::move(project), std::move(*setting), *extension};
}

}  // namespace wexo::server::runtime_extensions
