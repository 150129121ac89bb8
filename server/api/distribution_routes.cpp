#include "server/api/distribution_routes.hpp"

#include <vector>

#include "server/api/models/project_models.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> list_project_runtime_distributions(const AppState& state,
                                                                          const net::HttpHeaders& headers,
                                                                          DistributionAppSlug slug) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  auto listing = state.database.list_runtime_distributions(app.id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDistributionRow> distributions, co_await std::move(listing));
  Json out = Json::object();
  out["distributions"] = Json::array();
  for (const db::RuntimeDistributionRow& distribution : distributions) {
    out["distributions"].push_back(runtime_distribution_json(distribution));
  }
  co_return out;
}

}  // namespace wexo::server::api
