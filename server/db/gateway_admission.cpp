// Spending the single-use approvals that admit a gateway without a device token: an enrollment token
// (with the gateway's placement on the enrollment's deployment, in one transaction) and an approved
// pairing request of its machine.
#include <chrono>

#include "server/db/assignment_statements.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

#define WEXO_SQLITE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// A token spent before is accepted again only by the gateway that spent it, while it is unrevoked
// and unexpired by the Server's clock.
bool spent_by(const GatewayEnrollmentRow& row, const std::string& gateway_id) {
  const Timestamp now = std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
  return row.gateway_id == gateway_id && row.consumed_at.has_value() && !row.revoked_at.has_value() &&
         row.expires_at > now;
}

}  // namespace

Awaitable<Result<GatewayEnrollmentRow, ApiError>> Database::consume_gateway_enrollment(
    const crypto::Sha256Digest& digest, std::string gateway_id) const {
#define WEXO_CONSUME(NOW)                                                    \
  "UPDATE agent_gateway_enrollments SET gateway_id = $2, consumed_at = " NOW \
  " WHERE token_hash = $1 AND "                                              \
  "consumed_at IS NULL AND revoked_at IS NULL AND expires_at > " NOW " RETURNING " WEXO_GATEWAY_ENROLLMENT_COLUMNS
  static constexpr sql::Statement consume{WEXO_CONSUME(WEXO_SQLITE_NOW), WEXO_CONSUME("NOW()")};
#undef WEXO_CONSUME
  // PostgreSQL: a concurrent consumer of the same token waits here for the winner's commit.
  static constexpr sql::Statement spent{
      "SELECT " WEXO_GATEWAY_ENROLLMENT_COLUMNS " FROM agent_gateway_enrollments WHERE token_hash = $1",
      "SELECT " WEXO_GATEWAY_ENROLLMENT_COLUMNS " FROM agent_gateway_enrollments WHERE token_hash = $1 FOR UPDATE"};

  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<GatewayEnrollmentRow, ApiError>> {
    WEXO_CO_TRY(std::optional<GatewayEnrollmentRow> row,
                co_await fetch_optional<GatewayEnrollmentRow>(tx, consume, digest, gateway_id));
    if (!row) {
      WEXO_CO_TRY(row, co_await fetch_optional<GatewayEnrollmentRow>(tx, spent, digest));
      if (!row || !spent_by(*row, gateway_id)) co_return unexpected(ApiError::unauthorized());
    }
    WEXO_CO_CHECK(co_await execute(tx, kRemoveOtherAppAssignments, row->project_id, gateway_id, row->deployment_id));
    WEXO_CO_CHECK(co_await execute(tx, kInsertAssignmentIfMissing, row->deployment_id, gateway_id));
    WEXO_CO_TRY(const std::optional<bool> primary,
                co_await fetch_optional<bool>(tx, kDeploymentIsPrimary, row->deployment_id, row->project_id));
    if (primary.value_or(false)) {
      WEXO_CO_CHECK(co_await execute(tx, kSetProjectGateway, row->project_id, gateway_id));
    }
    co_return std::move(*row);
  });
}

Awaitable<Result<std::optional<PairingRequestRow>, ApiError>> Database::consume_pairing_request(
    Uuid id, std::string machine_id) const {
#define WEXO_CONSUME_REQUEST(NOW)                                                                    \
  "UPDATE agent_gateway_pairing_requests SET status = 'consumed' WHERE id = $1 AND machine_id = $2 " \
  "AND status = 'approved' AND expires_at > " NOW " RETURNING " WEXO_PAIRING_REQUEST_COLUMNS
  static constexpr sql::Statement q{WEXO_CONSUME_REQUEST(WEXO_SQLITE_NOW), WEXO_CONSUME_REQUEST("NOW()")};
#undef WEXO_CONSUME_REQUEST
  co_return co_await fetch_optional<PairingRequestRow>(pool(), q, id, machine_id);
}

Awaitable<Result<std::optional<PairingRequestRow>, ApiError>> Database::consume_approved_pairing(
    std::string machine_id) const {
  // The outer status test makes a request that a concurrent caller consumed first qualify no more.
#define WEXO_CONSUME_FIRST(NOW, ORDER)                                                                \
  "UPDATE agent_gateway_pairing_requests SET status = 'consumed' WHERE status = 'approved' AND id = " \
  "(SELECT id FROM agent_gateway_pairing_requests WHERE machine_id = $1 AND status = 'approved' AND " \
  "expires_at > " NOW " ORDER BY " ORDER " LIMIT 1) RETURNING " WEXO_PAIRING_REQUEST_COLUMNS
  static constexpr sql::Statement q{
      WEXO_CONSUME_FIRST(WEXO_SQLITE_NOW, "COALESCE(resolved_at, created_at) ASC, created_at ASC"),
      WEXO_CONSUME_FIRST("NOW()", "resolved_at ASC NULLS LAST, created_at ASC")};
#undef WEXO_CONSUME_FIRST
  co_return co_await fetch_optional<PairingRequestRow>(pool(), q, machine_id);
}

#undef WEXO_SQLITE_NOW

}  // namespace wexo::server::db
