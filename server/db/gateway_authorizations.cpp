// The authorization records of admitted Agent Gateways: creation, owner assignment, the device token
// check (and the same check with nothing written) and its rotation, and the two lookups. Every write
// is one statement; "now" is the database's clock (SQLite: millisecond text compared as text;
// PostgreSQL: NOW()).
#include "server/db/database.hpp"
#include "server/db/gateway_credential_sql.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

// An authorization row carries the hash of its current token and, for a while after a rotation,
// the hash of the one before it. Creation stores the first hash as generation 1, and each rotation
// moves the current hash into the previous slot and raises the generation. The token checks go
// from a digest to a gateway id, so they need no gateway name from the caller. Where a method
// returns an optional, empty means that no row met its condition, which is not a database error.
#define WEXO_SQLITE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

constexpr sql::Statement kSelectByGateway = sql::Statement::both(
    "SELECT " WEXO_GATEWAY_AUTHORIZATION_COLUMNS " FROM agent_gateway_authorizations WHERE gateway_id = $1");
constexpr sql::Statement kSelectByMachine = sql::Statement::both(
    "SELECT " WEXO_GATEWAY_AUTHORIZATION_COLUMNS " FROM agent_gateway_authorizations WHERE machine_id = $1");

}  // namespace

Awaitable<Result<GatewayAuthorizationRow, ApiError>> Database::create_gateway_authorization(
    std::string gateway_id, std::string machine_id, std::optional<std::string> owner_user_id,
    IssuedGatewayCredential credential) const {
  // The literal 1 starts the generation count, so the first rotation makes it 2. The
  // previous-token columns are left out because a new gateway has no earlier token to honour.
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_gateway_authorizations (gateway_id, machine_id, owner_user_id, status, token_prefix, "
      "token_hash, token_generation, token_expires_at) VALUES ($1, $2, $3, 'active', $4, $5, 1, $6) "
      "RETURNING " WEXO_GATEWAY_AUTHORIZATION_COLUMNS,
      true);
  WEXO_CO_TRY(std::optional<GatewayAuthorizationRow> row,
              co_await fetch_optional<GatewayAuthorizationRow>(pool(), q, gateway_id, machine_id, owner_user_id,
                                                               credential.token_prefix, credential.token_hash,
                                                               credential.expires_at));
  // A successful INSERT with RETURNING gives a row, so an empty result is reported as a database
  // error. Without this test the dereference below would read an empty optional.
  if (!row) {
    co_return unexpected(
        ApiError::database(sql::SqlError::make(sql::ErrorKind::row_not_found, "no authorization row returned")));
  }
  co_return std::move(*row);
}

// The ownership test sits in the UPDATE itself, so two callers cannot both claim an unowned
// gateway. With no owner stored, 'u1' is written; a repeat with 'u1' matches again and only moves
// updated_at; 'u2' then matches nothing and gets an empty result. An unknown gateway_id gives the
// same empty result, so the caller cannot tell the two apart from it.
Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> Database::assign_gateway_owner(
    std::string gateway_id, std::string owner) const {
#define WEXO_ASSIGN_OWNER(NOW)                                                    \
  "UPDATE agent_gateway_authorizations SET owner_user_id = $2, updated_at = " NOW \
  " WHERE gateway_id = $1 AND (owner_user_id IS NULL OR owner_user_id = $2) RETURNING " WEXO_GATEWAY_AUTHORIZATION_COLUMNS
  static constexpr sql::Statement q{WEXO_ASSIGN_OWNER(WEXO_SQLITE_NOW), WEXO_ASSIGN_OWNER("NOW()")};
#undef WEXO_ASSIGN_OWNER
  co_return co_await fetch_optional<GatewayAuthorizationRow>(pool(), q, gateway_id, owner);
}

Awaitable<Result<std::optional<std::string>, ApiError>> Database::touch_gateway_credential(
    const crypto::Sha256Digest& digest) const {
// RETURNING makes the check and the write one step: the gateway id comes back only if the row was
// updated.
#define WEXO_TOUCH(NOW) WEXO_TOUCH_GATEWAY_CREDENTIAL(NOW) " RETURNING gateway_id"
  static constexpr sql::Statement q{WEXO_TOUCH(WEXO_SQLITE_NOW), WEXO_TOUCH("NOW()")};
#undef WEXO_TOUCH
  co_return co_await fetch_optional<std::string>(pool(), q, digest);
}

Awaitable<Result<std::optional<std::string>, ApiError>> Database::find_gateway_credential_holder(
    const crypto::Sha256Digest& digest) const {
// Being a SELECT, this leaves the row as it was, so it suits callers that must not count as a use
// of the token.
#define WEXO_FIND(NOW) \
  "SELECT gateway_id FROM agent_gateway_authorizations WHERE " WEXO_GATEWAY_CREDENTIAL_HOLDS("", "$1", NOW)
  static constexpr sql::Statement q{WEXO_FIND(WEXO_SQLITE_NOW), WEXO_FIND("NOW()")};
#undef WEXO_FIND
  co_return co_await fetch_optional<std::string>(pool(), q, digest);
}

// Only one earlier token is remembered. Rotating from hash A to B and then to C leaves C current
// and B previous, and A is dropped even if its ten minutes are not over. A row that was not active
// gets NULL in both previous columns, so a revoked token gains no grace period, yet the row itself
// becomes active again under the new token.
Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> Database::rotate_gateway_credential(
    std::string gateway_id, IssuedGatewayCredential credential) const {
  // Every right-hand side reads the row as it was before the update.
#define WEXO_ROTATE(NOW, GRACE_END)                                                                      \
  "UPDATE agent_gateway_authorizations SET "                                                             \
  "previous_token_hash = CASE WHEN status = 'active' THEN token_hash ELSE NULL END, "                    \
  "previous_token_expires_at = CASE WHEN status = 'active' THEN " GRACE_END                              \
  " ELSE NULL END, "                                                                                     \
  "token_prefix = $2, token_hash = $3, token_expires_at = $4, token_generation = token_generation + 1, " \
  "status = 'active', revoked_at = NULL, updated_at = " NOW                                              \
  " WHERE gateway_id = $1 RETURNING " WEXO_GATEWAY_AUTHORIZATION_COLUMNS
  // The old token's grace ends after ten minutes or at its own expiry, whichever is earlier.
  // Rotated at 12:00, a token due at 15:00 lasts until 12:10, and one due at 12:03 still ends at
  // 12:03. SQLite's two-argument MIN compares text here, which matches time order only while both
  // values share the same fixed-width format.
  static constexpr sql::Statement q{
      WEXO_ROTATE(WEXO_SQLITE_NOW, "MIN(token_expires_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+10 minutes'))"),
      WEXO_ROTATE("NOW()", "LEAST(token_expires_at, NOW() + INTERVAL '10 minutes')")};
#undef WEXO_ROTATE
  co_return co_await fetch_optional<GatewayAuthorizationRow>(pool(), q, gateway_id, credential.token_prefix,
                                                             credential.token_hash, credential.expires_at);
}

Awaitable<Result<GatewayAuthorizationRow, ApiError>> Database::get_gateway_authorization(std::string gateway_id) const {
  co_return co_await fetch_one<GatewayAuthorizationRow>(pool(), kSelectByGateway, gateway_id);
}

// A machine without an authorization is an ordinary answer here, given as an empty optional; the
// result type of get_gateway_authorization has no such empty form.
Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> Database::find_gateway_authorization_by_machine(
    std::string machine_id) const {
  co_return co_await fetch_optional<GatewayAuthorizationRow>(pool(), kSelectByMachine, machine_id);
}

#undef WEXO_SQLITE_NOW

}  // namespace wexo::server::db
