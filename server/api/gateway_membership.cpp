/*
 * Answers whether a gateway serves an App, trying the id on the App row before the deployment
 * assignments.
 */
#include "server/api/gateway_membership.hpp"

#include "server/api/deployment_views.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<bool, ApiError>> gateway_serves_app(const db::Database& database, const db::ProjectRow& app,
                                                           std::string gateway_id) {
  // An empty stored id means no match here, even for an empty argument. A hit saves the lookup.
  if (!app.gateway_id.empty() && app.gateway_id == gateway_id) co_return true;
  WEXO_CO_TRY(const auto assigned, co_await project_deployment_gateways(database, app));
  co_return assigned.contains(gateway_id);
}

}  // namespace wexo::server::api
