#include "server/api/project_request_auth.hpp"

#include <string>

#include "common/token_prefixes.hpp"
#include "server/api/invocation/invocation_read_cache.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/token_digest.hpp"

namespace wexo::server::api {

namespace {

// The active key of `key_text` (Forbidden when none), from the invocation read cache while it holds it.
asio::awaitable<Result<auth::ApiKeyRecord, ApiError>> active_key(const AppState& state, std::string_view key_text) {
  // Every key this Server makes begins with the prefix: any other token is no key, without a lookup.
  if (!key_text.starts_with(kProjectApiKeyPrefix)) co_return unexpected(ApiError::forbidden());
  const crypto::Sha256Digest digest = auth::presented_token_digests(state.config->api_key_pepper, key_text).project_key;
  std::string key(reinterpret_cast<const char*>(digest.data()), digest.size());
  auto reading = read_through(state, &InvocationReadCache::api_keys, std::move(key),
                              [&] { return state.database.get_api_key_by_hash(digest); });
  co_return co_await std::move(reading);
}

}  // namespace

asio::awaitable<Result<AuthenticatedCaller, ApiError>> authenticate_project_request(const AppState& state,
                                                                                    const net::HttpHeaders& headers) {
  // Only the admin key ends the operator check here: a deployment credential, valid or not, goes on
  // to be read as a project key (and is then refused unless it is one).
  // A "Bearer " token is the project key read below: the digests worked out here serve its
  // lookup too (presented_token_digests remembers them).
  const auto& authority = state.deployment_authority;
  if (const auto token = auth::authorization_token(headers); token && authority.admin_key) {
    const auth::PresentedTokenDigests digests = auth::presented_token_digests(state.config->api_key_pepper, *token);
    if (authority.admin_key->matches(*token, digests.plain)) co_return AuthenticatedCaller{};
  }
  const std::optional<std::string> key = auth::project_api_key_token(headers);
  if (!key) co_return unexpected(ApiError::unauthorized());
  WEXO_CO_TRY(auto record, co_await active_key(state, *key));
  co_return AuthenticatedCaller{std::move(record)};
}

asio::awaitable<Result<TraceAccess, ApiError>> authorize_trace_access(std::string_view slug, const AppState& state,
                                                                      const net::HttpHeaders& headers) {
  // The caller first, then the App: an operator's credential, else a project key.
  const auto& authority = state.deployment_authority;
  auto as_operator = auth::require_operator(state, headers, auth::DeploymentOperation::project_read);
  if (as_operator) {
    auto loading = state.database.get_project_by_slug(std::string(slug));
    WEXO_CO_TRY(auto project, co_await std::move(loading));
    WEXO_CO_CHECK(auth::require_project_operator(project.owner_user_id, authority, headers,
                                                 auth::DeploymentOperation::project_read));
    co_return TraceAccess{std::move(project), std::nullopt};
  }
  const std::optional<std::string> key = auth::project_api_key_token(headers);
  if (!key || !key->starts_with(kProjectApiKeyPrefix)) co_return unexpected(std::move(as_operator).error());
  WEXO_CO_TRY(auto record, co_await active_key(state, *key));
  auto loading = state.database.get_project_by_slug(std::string(slug));
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  if (record.project_id != project.id) co_return unexpected(ApiError::agent_access_denied());
  if (record.permissions.project == auth::ResourcePermission::none) {
    co_return unexpected(ApiError::endpoint_access_denied());
  }
  std::optional<std::vector<Uuid>> filter;
  if (auto* selected = std::get_if<auth::ApiKeyScopeSelected>(&record.agent_scope)) {
    filter = std::move(selected->profileIds);
  }
  co_return TraceAccess{std::move(project), std::move(filter)};
}

}  // namespace wexo::server::api
