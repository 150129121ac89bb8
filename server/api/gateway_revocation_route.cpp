#include "server/api/gateway_revocation_route.hpp"

#include <string>

#include "common/text/unicode.hpp"
#include "server/api/models/gateway_views.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server::api {

namespace {
constexpr const char* kCredentialRevokedCode = "CREDENTIAL_REVOKED";
}  // namespace

asio::awaitable<Result<Json, ApiError>> revoke_gateway(const AppState& state, const net::HttpHeaders& headers,
                                                       router::Param<"gateway_id"> gateway_id) {
  const std::string id(trim_whitespace(*gateway_id));
  WEXO_CO_CHECK(validate_protocol_identifier("agent gateway id", id));
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, auth::DeploymentOperation::deployment_write));
  WEXO_CO_TRY(const db::GatewayAuthorizationRow current, co_await state.database.get_gateway_authorization(id));
  if (!caller.is_admin() && (!current.owner_user_id || *current.owner_user_id != caller.claims->subject)) {
    co_return unexpected(ApiError::forbidden());
  }
  WEXO_CO_TRY(const db::GatewayAuthorizationRow revoked, co_await state.database.revoke_gateway_authorization(id));
  // The session closes itself: marked revoked in the registry, it fails its relays, writes the
  // notice and ends, even when its outbound queue is full.
  auto closing = state.relay.close_gateway_session(id, kCredentialRevokedCode);
  co_await std::move(closing);
  Json out = Json::object();
  out["agentGatewayAuthorization"] = gateway_authorization_json(revoked);
  co_return out;
}

}  // namespace wexo::server::api
