#include "server/auth/gateway_authorization.hpp"

#include "server/db/gateway_rows.hpp"

namespace wexo::server::auth {

std::optional<std::string> owner_of(const AuthorizedOperator& op) {
  if (op.is_admin()) return std::nullopt;
  return op.claims->subject;
}

asio::awaitable<Result<void, ApiError>> require_active_gateway_authorization(
    const db::Database& database, const std::optional<std::string>& required_owner, const std::string& gateway_id) {
  auto loading = database.get_gateway_authorization(gateway_id);
  WEXO_CO_TRY(const db::GatewayAuthorizationRow row, co_await std::move(loading));
  if (row.status != "active") co_return unexpected(ApiError::forbidden());
  if (required_owner && row.owner_user_id != required_owner) co_return unexpected(ApiError::forbidden());
  co_return Result<void, ApiError>{};
}

}  // namespace wexo::server::auth
