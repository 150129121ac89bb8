// Issuing enrollment tokens: a deployment has at most one usable unconsumed token, the newest.
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// The revocation and the insert share one transaction, so the switch from the old token to the new
// one is a single change. Only the digest in `enrollment.token_hash` is written.
Awaitable<Result<void, ApiError>> Database::issue_gateway_enrollment(NewGatewayEnrollment enrollment) const {
// Expiry is not tested, so an expired token that was never consumed is revoked too. Consumed rows
// keep `revoked_at` as it was.
#define WEXO_REVOKE_UNCONSUMED(NOW)                        \
  "UPDATE agent_gateway_enrollments SET revoked_at = " NOW \
  " WHERE deployment_id = $1 "                             \
  "AND consumed_at IS NULL AND revoked_at IS NULL"
  static constexpr sql::Statement revoke{WEXO_REVOKE_UNCONSUMED("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"),
                                         WEXO_REVOKE_UNCONSUMED("NOW()")};
#undef WEXO_REVOKE_UNCONSUMED
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO agent_gateway_enrollments (id, project_id, deployment_id, owner_user_id, token_hash, expires_at) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      true);
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    // This must run before the insert: the new row has the same deployment and is neither consumed
    // nor revoked, so a later revocation would hit it as well.
    WEXO_CO_CHECK(co_await execute(tx, revoke, enrollment.deployment_id));
    WEXO_CO_CHECK(co_await execute(tx, insert, enrollment.id, enrollment.project_id, enrollment.deployment_id,
                                   enrollment.owner_user_id, enrollment.token_hash, enrollment.expires_at));
    co_return Result<void, ApiError>{};
  });
}

}  // namespace wexo::server::db
