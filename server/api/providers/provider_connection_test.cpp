#include "server/api/providers/provider_connection_test.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "server/api/gateway_membership.hpp"
#include "server/api/providers/gateway_provider_agents.hpp"
#include "server/api/providers/gateway_provider_catalog.hpp"
#include "server/api/providers/provider_probe.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server::api {

namespace {

bool is_custom(const db::ProviderConnectionRow& connection) { return connection.source_kind == "custom"; }

}  // namespace

std::string connection_gateway_id(const db::ProviderConnectionRow& connection, const db::ProjectRow& app) {
  if (auto configured = json::trimmed_string_member(connection.config, "gatewayId")) return std::move(*configured);
  return app.gateway_id;
}

asio::awaitable<Result<void, ApiError>> ensure_configured_gateway_serves(const AppState& state,
                                                                         const db::ProjectRow& app,
                                                                         const Json& config) {
  const std::optional<std::string> configured = json::trimmed_string_member(config, "gatewayId");
  if (!configured) co_return Result<void, ApiError>();
  auto checking = gateway_serves_app(state.database, app, *configured);
  WEXO_CO_TRY(const bool serves, co_await std::move(checking));
  if (!serves) co_return unexpected(ApiError::forbidden());
  co_return Result<void, ApiError>();
}

GatewaySourceView::GatewaySourceView(const AppState& state, db::ProjectRow app,
                                     std::vector<db::GatewaySessionRow> sessions)
    : state_(&state), app_(std::move(app)), sessions_(std::move(sessions)) {}

asio::awaitable<Result<GatewaySourceView, ApiError>> GatewaySourceView::load(
    const AppState& state, db::ProjectRow app, const std::vector<db::ProviderConnectionRow>& connections) {
  std::set<std::string> gateways;
  for (const db::ProviderConnectionRow& connection : connections) {
    if (is_custom(connection)) gateways.insert(connection_gateway_id(connection, app));
  }
  std::vector<db::GatewaySessionRow> sessions;
  if (!gateways.empty()) {
    // Only connected sessions advertise anything.
    auto reading =
        state.database.list_connected_gateway_sessions_of(std::vector<std::string>(gateways.begin(), gateways.end()));
    WEXO_CO_TRY(sessions, co_await std::move(reading));
  }
  co_return GatewaySourceView(state, std::move(app), std::move(sessions));
}

asio::awaitable<Result<const CatalogProviderEntry*, ApiError>> GatewaySourceView::advertised(
    const std::string& gateway_id, const std::string& source_key) {
  auto known = by_gateway_.find(gateway_id);
  if (known == by_gateway_.end()) {
    // Only a gateway that serves the App may lend a connection its advertisement.
    auto checking = gateway_serves_app(state_->database, app_, gateway_id);
    WEXO_CO_TRY(const bool serves, co_await std::move(checking));
    std::optional<std::vector<CatalogProviderEntry>> entries;
    if (serves) entries = gateway_provider_entries_of(sessions_, gateway_id);
    known = by_gateway_.emplace(gateway_id, std::move(entries)).first;
  }
  const CatalogProviderEntry* none = nullptr;
  if (!known->second) co_return none;
  // The entries come in ascending key order, one per key.
  const std::vector<CatalogProviderEntry>& entries = *known->second;
  const auto found = std::lower_bound(
      entries.begin(), entries.end(), source_key,
      [](const CatalogProviderEntry& entry, const std::string& key) { return entry.provider_key < key; });
  if (found == entries.end() || found->provider_key != source_key) co_return none;
  co_return &*found;
}

asio::awaitable<Result<db::ProviderConnectionRow, ApiError>> GatewaySourceView::show(
    db::ProviderConnectionRow connection) {
  if (!is_custom(connection)) co_return connection;
  const std::string gateway_id = connection_gateway_id(connection, app_);
  auto finding = advertised(gateway_id, connection.source_key);
  WEXO_CO_TRY(const CatalogProviderEntry* const entry, co_await std::move(finding));
  if (entry == nullptr) {
    if (connection.status != "offline") connection.status = "missing_source";
    co_return connection;
  }
  if (trim_whitespace(connection.base_url).empty()) connection.base_url = entry->base_url;
  connection.provider_type = entry->provider_type;
  WEXO_CO_TRY(connection.config, provider_config_object(entry->config, connection.config));
  connection.secret_keys.insert(connection.secret_keys.end(), entry->secret_keys.begin(), entry->secret_keys.end());
  std::sort(connection.secret_keys.begin(), connection.secret_keys.end());
  connection.secret_keys.erase(std::unique(connection.secret_keys.begin(), connection.secret_keys.end()),
                               connection.secret_keys.end());
  co_return connection;
}

asio::awaitable<Result<db::ProviderConnectionRow, ApiError>> check_gateway_provider_source(
    const AppState& state, db::ProviderConnectionRow connection) {
  if (!is_custom(connection)) co_return connection;
  WEXO_CO_TRY(db::ProjectRecord app, co_await state.database.get_project(connection.project_id));
  const std::vector<db::ProviderConnectionRow> one{connection};
  auto loading = GatewaySourceView::load(state, std::move(app), one);
  WEXO_CO_TRY(GatewaySourceView view, co_await std::move(loading));
  auto showing = view.show(std::move(connection));
  co_return co_await std::move(showing);
}

asio::awaitable<Result<ProviderTestResult, ApiError>> test_provider_connection(const AppState& state, std::string slug,
                                                                               db::ProviderConnectionRow connection) {
  WEXO_CO_TRY(db::ProjectRecord app, co_await state.database.get_project_by_slug(slug));
  // A configured gateway must serve the App before anything is asked of it or of the provider.
  WEXO_CO_CHECK(co_await ensure_configured_gateway_serves(state, app, connection.config));
  const std::vector<db::ProviderConnectionRow> one{connection};
  auto loading = GatewaySourceView::load(state, static_cast<const db::ProjectRow&>(app), one);
  WEXO_CO_TRY(GatewaySourceView view, co_await std::move(loading));

  ProbeOutcome outcome;
  if (is_custom(connection)) {
    const std::string gateway_id = connection_gateway_id(connection, app);
    auto finding = view.advertised(gateway_id, connection.source_key);
    WEXO_CO_TRY(const CatalogProviderEntry* const entry, co_await std::move(finding));
    outcome = entry != nullptr ? ProbeOutcome{"online", std::nullopt}
                               : ProbeOutcome{"offline", "provider " + connection.source_key +
                                                             " is not reported by gateway " + gateway_id};
  } else {
    auto resolving =
        resolve_provider_connection(state.database, state.config->provider_secret_key, slug, connection.provider_key);
    WEXO_CO_TRY(const ResolvedProviderConnection resolved, co_await std::move(resolving));
    auto probing = probe_provider(state, resolved);
    outcome = co_await std::move(probing);
  }

  auto recording = state.database.update_provider_connection_status(connection.id, outcome.status);
  WEXO_CO_TRY(db::ProviderConnectionRow recorded, co_await std::move(recording));
  auto importing = import_gateway_provider_agents(state, slug, recorded);
  WEXO_CO_TRY(const std::int64_t added, co_await std::move(importing));
  auto showing = view.show(std::move(recorded));
  WEXO_CO_TRY(db::ProviderConnectionRow shown, co_await std::move(showing));
  co_return ProviderTestResult{std::move(shown), std::move(outcome.message), added, std::move(outcome.models),
                               outcome.http_status};
}

Json provider_test_json(const ProviderTestResult& result) {
  Json out = Json::object();
  out["addedAgents"] = json::json_integer(result.added_agents);
  if (result.http_status) out["httpStatus"] = json::json_integer(*result.http_status);
  out["message"] = result.message ? Json(*result.message) : Json(nullptr);
  out["models"] = Json::array();
  for (const std::string& model : result.models) out["models"].push_back(model);
  out["provider"] = provider_connection_json(result.connection);
  return out;
}

asio::awaitable<Result<Json, ApiError>> test_project_provider(const AppState& state, const net::HttpHeaders& headers,
                                                              router::Param<"slug"> slug,
                                                              ProviderKeyParam provider_key) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_CHECK(co_await std::move(authorizing));
  auto loading = state.database.get_provider_connection_with_secret(*slug, *provider_key);
  WEXO_CO_TRY(db::ProviderConnectionSecretRow stored, co_await std::move(loading));
  db::ProviderConnectionRow connection = std::move(static_cast<db::ProviderConnectionRow&>(stored));
  auto testing = test_provider_connection(state, *slug, std::move(connection));
  WEXO_CO_TRY(const ProviderTestResult result, co_await std::move(testing));
  co_return provider_test_json(result);
}

}  // namespace wexo::server::api
