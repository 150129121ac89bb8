// Reading and resolving the pairing requests of gateway machines. A request is resolvable only while
// it is "pending" and unexpired by the database's clock; an expired one keeps its stored "pending"
// until its machine connects again.
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<PairingRequestRow, ApiError>> Database::get_pairing_request(Uuid id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PAIRING_REQUEST_COLUMNS " FROM agent_gateway_pairing_requests WHERE id = $1");
  co_return co_await fetch_one<PairingRequestRow>(pool(), q, id);
}

Awaitable<Result<std::vector<PairingRequestRow>, ApiError>> Database::list_pairing_requests() const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PAIRING_REQUEST_COLUMNS " FROM agent_gateway_pairing_requests ORDER BY created_at DESC LIMIT 200");
  co_return co_await fetch_all<PairingRequestRow>(pool(), q);
}

Awaitable<Result<PairingRequestRow, ApiError>> Database::resolve_pairing_request(
    Uuid id, std::string status, std::optional<std::string> owner_user_id) const {
#define WEXO_RESOLVE(NOW)                                                                                   \
  "UPDATE agent_gateway_pairing_requests SET status = $2, owner_user_id = $3, resolved_at = " NOW          \
  " WHERE id = $1 AND status = 'pending' AND expires_at > " NOW " RETURNING " WEXO_PAIRING_REQUEST_COLUMNS
  static constexpr sql::Statement q{WEXO_RESOLVE("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_RESOLVE("NOW()")};
#undef WEXO_RESOLVE
  if (status != "approved" && status != "rejected") co_return unexpected(ApiError::invalid("pairing status is invalid"));
  WEXO_CO_TRY(std::optional<PairingRequestRow> row,
              co_await fetch_optional<PairingRequestRow>(pool(), q, id, status, owner_user_id));
  if (!row) co_return unexpected(ApiError::conflict("Gateway pairing request is no longer pending"));
  co_return std::move(*row);
}

}  // namespace wexo::server::db
