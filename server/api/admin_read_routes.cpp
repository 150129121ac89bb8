#include "server/api/admin_read_routes.hpp"

#include <vector>

#include "server/api/models/gateway_views.hpp"
#include "server/api/models/list_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/agent_candidates.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

namespace {

Result<void, ApiError> require_admin(const AppState& state, const net::HttpHeaders& headers) {
  return auth::require_admin_operator(state, headers, auth::DeploymentOperation::deployment_read);
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_agent_gateways(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(require_admin(state, headers));
  WEXO_CO_TRY(const std::vector<db::GatewaySessionRow> sessions, co_await state.database.list_gateway_sessions());
  Json views = Json::array();
  for (const db::GatewaySessionRow& session : sessions) views.push_back(gateway_session_json(session));
  Json out = Json::object();
  out["agentGateways"] = std::move(views);
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> list_gateway_agents(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(require_admin(state, headers));
  WEXO_CO_TRY(const std::vector<db::GatewayAgentEntry> agents, co_await db::gateway_agent_candidates(state.database));
  Json views = Json::array();
  for (const db::GatewayAgentEntry& agent : agents) views.push_back(gateway_agent_json(agent));
  Json out = Json::object();
  out["agents"] = std::move(views);
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> verify_admin(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(require_admin(state, headers));
  Json out = Json::object();
  out["valid"] = true;
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> list_app_ownership(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(require_admin(state, headers));
  WEXO_CO_TRY(const std::vector<db::ProjectRecord> apps, co_await state.database.list_projects());
  co_return app_ownership_list_json(app_ownership_entries(apps));
}

}  // namespace wexo::server::api
