/*
 * Shows an App's gateway sessions and the agents advertised through them. Both routes start in
 * readable_app_gateways, which authorizes the caller and then resolves the gateway ids, so a
 * refused caller triggers no gateway query. The ids limit the database reads, and the rows are
 * turned into JSON views under a single key.
 */
#include "server/api/app_gateway_routes.hpp"

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/api/deployment_views.hpp"
#include "server/api/models/gateway_views.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/agent_candidates.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server::api {

namespace {

// The gateway ids that serve the App named by `slug`, once the caller may read it.
asio::awaitable<Result<std::vector<std::string>, ApiError>> readable_app_gateways(const AppState& state,
                                                                                  const net::HttpHeaders& headers,
                                                                                  std::string_view slug) {
  WEXO_CO_TRY(const db::ProjectRecord app, co_await auth::authorize_project_by_slug(slug, state, headers, false));
  WEXO_CO_TRY(const std::unordered_set<std::string> served, co_await project_deployment_gateways(state.database, app));
  // The set has no defined order, so callers must not rely on the order of these ids; the order of
  // the answers comes from the queries.
  co_return std::vector<std::string>(served.begin(), served.end());
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_app_agent_gateways(const AppState& state, const net::HttpHeaders& headers,
                                                                GatewayAppSlug slug) {
  WEXO_CO_TRY(std::vector<std::string> gateway_ids, co_await readable_app_gateways(state, headers, *slug));
  auto listing = state.database.list_gateway_sessions_of(std::move(gateway_ids));
  WEXO_CO_TRY(const std::vector<db::GatewaySessionRow> sessions, co_await std::move(listing));
  // An explicit array keeps the answer a list when no session is found.
  Json views = Json::array();
  for (const db::GatewaySessionRow& session : sessions) views.push_back(gateway_session_json(session));
  Json out = Json::object();
  out["agentGateways"] = std::move(views);
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> list_app_agents(const AppState& state, const net::HttpHeaders& headers,
                                                        GatewayAppSlug slug) {
  WEXO_CO_TRY(std::vector<std::string> gateway_ids, co_await readable_app_gateways(state, headers, *slug));
  // The copy must be taken before `gateway_ids` is moved into the query on the next line; after
  // the move its contents can no longer be relied on.
  const std::set<std::string> served(gateway_ids.begin(), gateway_ids.end());
  auto gathering = db::gateway_agent_candidates(state.database, std::move(gateway_ids));
  WEXO_CO_TRY(std::vector<db::GatewayAgentEntry> advertised, co_await std::move(gathering));
  Json views = Json::array();
  // The entries are scoped before rendering, so the views carry gateway-scoped provider keys.
  for (const db::GatewayAgentEntry& agent : db::scope_gateway_candidates(std::move(advertised), served)) {
    views.push_back(gateway_agent_json(agent));
  }
  Json out = Json::object();
  out["agents"] = std::move(views);
  co_return out;
}

}  // namespace wexo::server::api
