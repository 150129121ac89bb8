#pragma once
// Testing a stored provider connection and showing what its gateway advertises for it.
//
//   POST /v1/apps/{slug}/providers/{provider_key}/test   {"addedAgents", "message", "provider"}
//
// A "custom" connection is a provider that an Agent Gateway advertises: its test only asks whether
// the gateway still advertises it. A "registry" connection is probed by its type (provider_probe.hpp).
// The outcome is recorded as the connection's status; then the agents the connection's gateway
// offers for it are imported.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/provider_models.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/provider_connection_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using ProviderKeyParam = router::Param<"provider_key">;

// The gateway that serves a connection: its config's trimmed "gatewayId" when that is a non-blank
// string, else the App's own gateway.
std::string connection_gateway_id(const db::ProviderConnectionRow& connection, const db::ProjectRow& app);

// Forbidden when the connection's config names a gateway ("gatewayId") that does not serve the App:
// such a connection is neither probed nor synced.
asio::awaitable<Result<void, ApiError>> ensure_configured_gateway_serves(const AppState& state,
                                                                         const db::ProjectRow& app, const Json& config);

// What the gateways of one App advertise, read once for any number of connections of that App.
class GatewaySourceView {
 public:
  // The connected ones among the stored sessions (the 200 most recent) of the gateways that serve
  // `connections`, read once.
  static asio::awaitable<Result<GatewaySourceView, ApiError>> load(
      const AppState& state, db::ProjectRow app, const std::vector<db::ProviderConnectionRow>& connections);

  // The connection as shown: unchanged unless its source kind is "custom". A custom one that its
  // gateway advertises takes the advertised type, base URL (where its own is blank), configuration
  // (its own members over the advertised ones) and secret names (merged, sorted, distinct); one its
  // gateway no longer advertises, or whose configured gateway does not serve the App, shows
  // "missing_source" unless stored "offline".
  asio::awaitable<Result<db::ProviderConnectionRow, ApiError>> show(db::ProviderConnectionRow connection);
  // The advertised entry of `source_key` on `gateway_id`, held by this view; null when not
  // advertised or when the gateway does not serve the App.
  asio::awaitable<Result<const CatalogProviderEntry*, ApiError>> advertised(const std::string& gateway_id,
                                                                            const std::string& source_key);

 private:
  GatewaySourceView(const AppState& state, db::ProjectRow app, std::vector<db::GatewaySessionRow> sessions);

  const AppState* state_;
  db::ProjectRow app_;
  std::vector<db::GatewaySessionRow> sessions_;
  std::map<std::string, std::optional<std::vector<CatalogProviderEntry>>> by_gateway_;  // none: not the App's
};

// One connection as shown (the App loaded by the connection's project id).
asio::awaitable<Result<db::ProviderConnectionRow, ApiError>> check_gateway_provider_source(
    const AppState& state, db::ProviderConnectionRow connection);

struct ProviderTestResult {
  db::ProviderConnectionRow connection;  // as recorded, then as shown
  std::optional<std::string> message;
  std::int64_t added_agents = 0;
  std::vector<std::string> models;  // what the probe found listed; empty for other providers
  std::optional<int> http_status;   // the status of a provider that refused the probe
};

// Probes the connection once and records the outcome. A connection whose configured gateway does
// not serve the App is Forbidden before anything is probed or recorded. A custom connection whose
// gateway stopped advertising it records "offline" with "provider {source key} is not reported by
// gateway {gateway id}". Errors before the record leave nothing written; later ones leave the status.
asio::awaitable<Result<ProviderTestResult, ApiError>> test_provider_connection(const AppState& state, std::string slug,
                                                                               db::ProviderConnectionRow connection);

// {"addedAgents", "message", "models", "provider"} of a test result, with "httpStatus" when the
// provider answered the probe with a refusal.
Json provider_test_json(const ProviderTestResult& result);

// POST /v1/apps/{slug}/providers/{provider_key}/test (project:write); the key is looked up exactly
// as given. NotFound records nothing.
asio::awaitable<Result<Json, ApiError>> test_project_provider(const AppState& state, const net::HttpHeaders& headers,
                                                              router::Param<"slug"> slug,
                                                              ProviderKeyParam provider_key);

}  // namespace wexo::server::api
