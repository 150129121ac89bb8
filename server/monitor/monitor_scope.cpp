/*
 * Turns a request's credential into the set of apps a monitor connection may watch. The operator
 * check runs first, and a project API key is considered only after it refuses. Both paths build
 * the scope from project rows read during the call, so later changes to those rows do not alter a
 * scope already returned.
 */
#include "server/monitor/monitor_scope.hpp"

#include <string>
#include <utility>

#include "common/token_prefixes.hpp"
#include "server/auth/api_key.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server {

namespace {

// Both sets must be filled together: gateway events are matched by id and telemetry by slug, so a
// missing entry would hide one of the two.
void add_app(MonitorScope& scope, const db::ProjectRow& project) {
  scope.project_ids.insert(project.id);
  scope.project_slugs.insert(project.slug);
}

}  // namespace

asio::awaitable<Result<std::optional<MonitorScope>, ApiError>> authorize_monitor_connection(
    const AppState& state, const net::HttpHeaders& headers) {
  auto as_operator = auth::require_operator(state, headers, auth::DeploymentOperation::project_read);
  if (as_operator) {
    // An empty optional means unrestricted. It must not be confused with a scope whose sets are
    // empty, which an operator owning no projects gets.
    if (as_operator->is_admin()) co_return std::optional<MonitorScope>();
    auto listing = state.database.list_owned_projects(as_operator->claims->subject);
    WEXO_CO_TRY(auto owned, co_await std::move(listing));
    MonitorScope scope;
    for (const auto& project : owned) add_app(scope, project);
    co_return std::optional<MonitorScope>(std::move(scope));
  }

  const std::optional<std::string> key = auth::project_api_key_token(headers);
  if (!key || !key->starts_with(kProjectApiKeyPrefix)) co_return unexpected(std::move(as_operator).error());
  // The key is looked up by digest, so the tag and pepper must equal those used when the digest
  // was stored.
  const auto digest = auth::tagged_sha256(auth::kProjectApiKeyTag, state.config->api_key_pepper, *key);
  auto looking_up = state.database.get_api_key_by_hash(digest);
  WEXO_CO_TRY(auto record, co_await std::move(looking_up));
  if (record.permissions.project == auth::ResourcePermission::none) {
    co_return unexpected(ApiError::endpoint_access_denied());
  }
  auto loading = state.database.get_project(record.project_id);
  WEXO_CO_TRY(auto project, co_await std::move(loading));
  MonitorScope scope;
  add_app(scope, project);
  co_return std::optional<MonitorScope>(std::move(scope));
}

}  // namespace wexo::server
