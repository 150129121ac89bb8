/*
 * Serves pairing requests read-only, as a list and one by one. Both handlers pass a guard for
 * deployment_read before touching the database and render rows with pairing_request_json; the list
 * demands the admin operator, while the single read also admits other operators and then compares
 * the row's owner with the caller's subject.
 */
#include "server/api/pairing_routes.hpp"

#include "server/api/models/gateway_views.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> list_gateway_pairings(const AppState& state, const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(auth::require_admin_operator(state, headers, auth::DeploymentOperation::deployment_read));
  WEXO_CO_TRY(const std::vector<db::PairingRequestRow> rows, co_await state.database.list_pairing_requests());
  // Starting from an array keeps the answer a list when there are no rows: "pairings" is then []
  // and not null.
  Json views = Json::array();
  for (const auto& row : rows) views.push_back(pairing_request_json(row));
  Json out = Json::object();
  out["pairings"] = std::move(views);
  co_return out;
}

asio::awaitable<Result<Json, ApiError>> get_gateway_pairing(const AppState& state, router::Param<"id", Uuid> id,
                                                            const net::HttpHeaders& headers) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, auth::DeploymentOperation::deployment_read));
  // The owner is known only from the row, so the lookup comes before the ownership test, and a
  // failed lookup is reported ahead of Forbidden.
  WEXO_CO_TRY(const db::PairingRequestRow row, co_await state.database.get_pairing_request(*id));
  // A credential holder sees only the requests resolved for it.
  if (!caller.is_admin() && row.owner_user_id != caller.claims->subject) co_return unexpected(ApiError::forbidden());
  Json out = Json::object();
  out["pairing"] = pairing_request_json(row);
  co_return out;
}

}  // namespace wexo::server::api
