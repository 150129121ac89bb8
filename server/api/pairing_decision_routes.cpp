/*
 * Records an operator's approval or rejection of a pairing request and answers with the updated
 * request. Both handlers run the operator guard, load the request, use its machine id to find the
 * machine's authorization where ownership matters, and then hand the verdict to
 * resolve_pairing_request. They differ in the owner they pass on and in when they need the
 * authorization.
 */
#include "server/api/pairing_decision_routes.hpp"

#include <optional>
#include <string>

#include "server/api/models/gateway_views.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server::api {

namespace {

Json pairing_answer(const db::PairingRequestRow& row) {
  Json out = Json::object();
  out["pairing"] = pairing_request_json(row);
  return out;
}

// Whether a user's decision is refused: the machine's authorization belongs to someone else.
bool owned_by_another(const std::optional<db::GatewayAuthorizationRow>& authorization, const std::string& user) {
  // Both a missing authorization and one without an owner give false, so a machine nobody owns yet
  // can be decided by whichever user passes the guard.
  return authorization && authorization->owner_user_id && *authorization->owner_user_id != user;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> approve_pairing_request(const AppState& state, PairingIdParam id,
                                                                const net::HttpHeaders& headers) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, auth::DeploymentOperation::project_write));
  // Only machine_id is used from this row. Its status is not examined here, so the verdict on a
  // request that is no longer pending comes from resolve_pairing_request.
  WEXO_CO_TRY(const db::PairingRequestRow request, co_await state.database.get_pairing_request(*id));
  auto finding = state.database.find_gateway_authorization_by_machine(request.machine_id);
  WEXO_CO_TRY(const std::optional<db::GatewayAuthorizationRow> authorization, co_await std::move(finding));
  std::optional<std::string> owner;
  if (caller.is_admin()) {
    // The owner is copied as an optional, so an authorization without an owner leaves it empty,
    // just as a missing authorization does.
    if (authorization) owner = authorization->owner_user_id;
  } else {
    // Claims are read only on the non-admin path. The ownership test must precede the resolve
    // call, which is told the new owner but not who is asking.
    if (owned_by_another(authorization, caller.claims->subject)) co_return unexpected(ApiError::forbidden());
    owner = caller.claims->subject;
  }
  auto resolving = state.database.resolve_pairing_request(*id, "approved", std::move(owner));
  WEXO_CO_TRY(const db::PairingRequestRow approved, co_await std::move(resolving));
  co_return pairing_answer(approved);
}

asio::awaitable<Result<Json, ApiError>> reject_pairing_request(const AppState& state, PairingIdParam id,
                                                               const net::HttpHeaders& headers) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, auth::DeploymentOperation::project_write));
  WEXO_CO_TRY(const db::PairingRequestRow request, co_await state.database.get_pairing_request(*id));
  // The admin key skips the authorization lookup: a rejection records no owner, so the
  // authorization would serve only the ownership test, which does not apply to that key.
  if (!caller.is_admin()) {
    auto finding = state.database.find_gateway_authorization_by_machine(request.machine_id);
    WEXO_CO_TRY(const std::optional<db::GatewayAuthorizationRow> authorization, co_await std::move(finding));
    if (owned_by_another(authorization, caller.claims->subject)) co_return unexpected(ApiError::forbidden());
  }
  auto resolving = state.database.resolve_pairing_request(*id, "rejected", std::nullopt);
  WEXO_CO_TRY(const db::PairingRequestRow rejected, co_await std::move(resolving));
  co_return pairing_answer(rejected);
}

}  // namespace wexo::server::api
