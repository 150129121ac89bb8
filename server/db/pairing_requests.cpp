// Reading and resolving the pairing requests of gateway machines. A request is resolvable only while
// it is "pending" and unexpired by the database's clock; an expired one keeps its stored "pending"
// until its machine connects again.
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// The row comes back whatever its status. A request past its expiry can still read "pending" here,
// so a caller must compare expires_at before treating it as open.
Awaitable<Result<PairingRequestRow, ApiError>> Database::get_pairing_request(Uuid id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PAIRING_REQUEST_COLUMNS " FROM agent_gateway_pairing_requests WHERE id = $1");
  co_return co_await fetch_one<PairingRequestRow>(pool(), q, id);
}

// Covers the requests of all machines in every status, newest first. Beyond 200 the oldest are
// dropped, and the result does not show that it was cut.
Awaitable<Result<std::vector<PairingRequestRow>, ApiError>> Database::list_pairing_requests() const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PAIRING_REQUEST_COLUMNS " FROM agent_gateway_pairing_requests ORDER BY created_at DESC LIMIT 200");
  co_return co_await fetch_all<PairingRequestRow>(pool(), q);
}

// The state check and the write are one UPDATE, so when two callers resolve the same request at
// once, one gets the row and the other no longer matches 'pending'. The first decision is never
// overwritten.
Awaitable<Result<PairingRequestRow, ApiError>> Database::resolve_pairing_request(
    Uuid id, std::string status, std::optional<std::string> owner_user_id) const {
// NOW is spelled per dialect. SQLite's form yields text, so the expiry test there compares
// strings; that follows time order only while expires_at is stored in the same shape
// (T09:59:59.999Z sorts before T10:00:00.000Z).
#define WEXO_RESOLVE(NOW)                                                                         \
  "UPDATE agent_gateway_pairing_requests SET status = $2, owner_user_id = $3, resolved_at = " NOW \
  " WHERE id = $1 AND status = 'pending' AND expires_at > " NOW " RETURNING " WEXO_PAIRING_REQUEST_COLUMNS
  static constexpr sql::Statement q{WEXO_RESOLVE("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_RESOLVE("NOW()")};
#undef WEXO_RESOLVE
  // Refused before any statement runs, so a caller cannot write "expired" or put a request back to
  // "pending" through this method.
  if (status != "approved" && status != "rejected")
    co_return unexpected(ApiError::invalid("pairing status is invalid"));
  WEXO_CO_TRY(std::optional<PairingRequestRow> row,
              co_await fetch_optional<PairingRequestRow>(pool(), q, id, status, owner_user_id));
  // An unknown id, a request already resolved and an expired one all match no row; the UPDATE
  // cannot tell them apart, so all three are reported as this conflict.
  if (!row) co_return unexpected(ApiError::conflict("Gateway pairing request is no longer pending"));
  co_return std::move(*row);
}

// Lock, expire, look up and insert run in that order in one transaction. The expires_at argument
// applies only to a newly inserted request; a reused one keeps its own expiry.
Awaitable<Result<PairingRequestRow, ApiError>> Database::create_or_reuse_pairing_request(
    const std::string& machine_id, const Timestamp& expires_at) const {
  // The first statement takes the machine's lock (a row lock; SQLite's write lock), so concurrent
  // hellos of one machine meet the request the first one made instead of the unique pending index.
  static constexpr sql::Statement lock_machine{
      .sqlite = "UPDATE agent_gateway_machines SET last_seen_at = last_seen_at WHERE machine_id = $1",
      .postgres = "SELECT machine_id FROM agent_gateway_machines WHERE machine_id = $1 FOR UPDATE"};
// The test is <= where resolve_pairing_request uses >, so the two conditions never overlap: a
// request whose expires_at equals the current time is expired, not resolvable.
#define WEXO_EXPIRE(NOW)                                                             \
  "UPDATE agent_gateway_pairing_requests SET status = 'expired', resolved_at = " NOW \
  " WHERE machine_id = $1 "                                                          \
  "AND status = 'pending' AND expires_at <= " NOW
  static constexpr sql::Statement expire{WEXO_EXPIRE("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"), WEXO_EXPIRE("NOW()")};
#undef WEXO_EXPIRE
  static constexpr sql::Statement pending = sql::Statement::both("SELECT " WEXO_PAIRING_REQUEST_COLUMNS
                                                                 " FROM agent_gateway_pairing_requests "
                                                                 "WHERE machine_id = $1 AND status = 'pending'");
  // The status is not given, so the column's default supplies it.
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) VALUES ($1, $2, $3) "
      "RETURNING " WEXO_PAIRING_REQUEST_COLUMNS);
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<PairingRequestRow, ApiError>> {
    // PostgreSQL's lock is a SELECT, and FOR UPDATE over no row locks nothing, so a missing
    // machine has to end the transaction here. SQLite's UPDATE takes the write lock even when it
    // matches no row, so its count is not needed.
    if (dialect() == sql::Dialect::postgres) {
      WEXO_CO_TRY(const std::optional<std::string> locked,
                  co_await fetch_optional<std::string>(tx, lock_machine, machine_id));
      if (!locked) {
        co_return unexpected(
            ApiError::database(sql::SqlError::make(sql::ErrorKind::statement, "gateway machine is not registered")));
      }
    } else {
      WEXO_CO_CHECK(co_await execute(tx, lock_machine, machine_id));
    }
    // Must come before the lookup: an overdue request still stored as "pending" would otherwise be
    // handed back as the open one, and no fresh request would be made.
    WEXO_CO_CHECK(co_await execute(tx, expire, machine_id));
    WEXO_CO_TRY(std::optional<PairingRequestRow> open,
                co_await fetch_optional<PairingRequestRow>(tx, pending, machine_id));
    if (open) co_return std::move(*open);
    const Uuid id = Uuid::new_v4();
    co_return co_await fetch_one<PairingRequestRow>(tx, insert, id, machine_id, expires_at);
  });
}

}  // namespace wexo::server::db
