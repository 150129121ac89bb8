// resolve_provider_connection and ensure_capability_providers_assigned.
#include "server/api/providers/provider_resolution.hpp"

#include <set>

#include "common/text/unicode.hpp"
#include "server/api/gateway_membership.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/api/providers/provider_source.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::api {

namespace {

// The trimmed text of a string member that is not blank.
std::optional<std::string> non_blank_member(const Json& object, const char* member) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

sql::Awaitable<Result<ResolvedProviderConnection, ApiError>> resolve_provider_connection(
    const db::Database& database, std::string provider_secret_key, std::string slug, std::string provider_key,
    std::optional<Uuid> project_id) {
  auto load = project_id ? database.get_project_provider_connection_with_secret(*project_id, std::move(provider_key))
                         : database.get_provider_connection_with_secret(slug, std::move(provider_key));
  auto row = co_await std::move(load);
  if (!row) co_return unexpected(std::move(row).error());
  WEXO_CO_TRY(Json secrets, decrypt_provider_secrets(provider_secret_key, *row));

  if (row->source_kind != "custom") {
    WEXO_CO_TRY(std::optional<std::string> token, optional_token_setting(secrets));
    co_return ResolvedProviderConnection{.source_kind = std::move(row->source_kind),
                                         .provider_type = std::move(row->provider_type),
                                         .base_url = std::move(row->base_url),
                                         .token = std::move(token),
                                         .config = std::move(row->config)};
  }

  auto load_app = database.get_project_by_slug(std::move(slug));
  auto app = co_await std::move(load_app);
  if (!app) co_return unexpected(std::move(app).error());
  std::string gateway_id = app->gateway_id;
  if (auto configured = non_blank_member(row->config, "gatewayId")) {
    // A stored gateway id is the owner's word: it must still be one that serves the App.
    auto check = gateway_serves_app(database, *app, *configured);
    auto serves = co_await std::move(check);
    if (!serves) co_return unexpected(std::move(serves).error());
    if (!*serves) co_return unexpected(ApiError::forbidden());
    gateway_id = std::move(*configured);
  }
  auto resolve = resolve_provider_source(database, row->source_kind, row->source_key, std::move(gateway_id));
  auto source = co_await std::move(resolve);
  if (!source) co_return unexpected(std::move(source).error());

  std::string base_url =
      trim_whitespace(row->base_url).empty() ? std::move(source->base_url) : std::move(row->base_url);
  WEXO_CO_TRY(Json config, provider_config_object(source->config, row->config));
  WEXO_CO_TRY(std::optional<std::string> token, optional_token_setting(secrets));
  co_return ResolvedProviderConnection{.source_kind = "custom",
                                       .provider_type = std::move(source->provider_type),
                                       .base_url = std::move(base_url),
                                       .token = std::move(token),
                                       .config = std::move(config)};
}

sql::Awaitable<Result<void, ApiError>> ensure_capability_providers_assigned(
    const db::Database& database, Uuid project_id, const std::vector<db::ProfileCapabilityDraft>& capabilities,
    const Json& source) {
  std::set<std::string> keys;
  for (const auto& capability : capabilities) keys.insert(capability.provider_key);
  if (auto named = non_blank_member(source, "providerKey")) keys.insert(std::move(*named));

  static constexpr sql::Statement assigned = sql::Statement::both(
      "SELECT EXISTS (SELECT 1 FROM provider_connections WHERE project_id = $1 AND provider_key = $2)");
  for (const std::string& key : keys) {
    auto query = db::fetch_one<bool>(database.pool(), assigned, project_id, key);
    auto exists = co_await std::move(query);
    if (!exists) co_return unexpected(std::move(exists).error());
    if (!*exists) co_return unexpected(ApiError::conflict("provider " + key + " is not assigned to this project"));
  }
  co_return Result<void, ApiError>{};
}

}  // namespace wexo::server::api
