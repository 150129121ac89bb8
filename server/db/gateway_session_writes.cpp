// What a live gateway session writes: its machine row, its session row (new or resumed), the
// heartbeat refresh and the disconnect.
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// A macro and not a constant, so that it can be joined to the neighbouring string literals at
// compile time. The format is fixed-width UTC text with milliseconds, so comparing or sorting it
// as text follows time.
#define WEXO_SQLITE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// One upsert decides the answer. An unknown machine is inserted and a known one with the same key
// has `last_seen_at` refreshed; both return a row, hence true. With a different key the WHERE
// stops the update: no row comes back, the stored key and time stay as they were, and the result
// is false.
Awaitable<Result<bool, ApiError>> Database::register_gateway_machine(const std::string& machine_id,
                                                                     const std::string& public_key) const {
  // A known machine is refreshed only when it presents the key it was registered with.
#define WEXO_REGISTER_MACHINE(NOW)                                                                        \
  "INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ($1, $2) ON CONFLICT (machine_id) " \
  "DO UPDATE SET last_seen_at = " NOW                                                                     \
  " WHERE agent_gateway_machines.public_key = excluded.public_key "                                       \
  "RETURNING machine_id"
  static constexpr sql::Statement q{WEXO_REGISTER_MACHINE(WEXO_SQLITE_NOW), WEXO_REGISTER_MACHINE("NOW()")};
#undef WEXO_REGISTER_MACHINE
  WEXO_CO_TRY(const std::optional<std::string> row,
              co_await fetch_optional<std::string>(pool(), q, machine_id, public_key));
  // False is a refusal, not an error; failures of the query itself have already left through
  // WEXO_CO_TRY.
  co_return row.has_value();
}

Awaitable<Result<RegisteredGatewaySession, ApiError>> Database::register_gateway_session(
    const std::string& gateway_id, const std::optional<Uuid>& resume_session_id, const Json& agents,
    const Json& metadata) const {
#define WEXO_CLOSE_CONNECTED(NOW)                                                                             \
  "UPDATE agent_gateway_sessions SET status = 'disconnected', last_seen_at = " NOW ", disconnected_at = " NOW \
  " WHERE gateway_id = $1 AND status = 'connected'"
// Requires the session to belong to this gateway: a session id of another gateway matches no row,
// and the caller gets a new session instead. A resumed row keeps its ids, but its agents, metadata
// and connection time are replaced.
#define WEXO_RESUME(NOW)                                                                                    \
  "UPDATE agent_gateway_sessions SET status = 'connected', agents = $3, metadata = $4, connected_at = " NOW \
  ", last_seen_at = " NOW                                                                                   \
  ", disconnected_at = NULL, server_instance_id = $5 WHERE session_id = $2 AND gateway_id = $1 "            \
  "RETURNING session_id"
  static constexpr sql::Statement close_connected{WEXO_CLOSE_CONNECTED(WEXO_SQLITE_NOW), WEXO_CLOSE_CONNECTED("NOW()")};
  static constexpr sql::Statement resume{WEXO_RESUME(WEXO_SQLITE_NOW), WEXO_RESUME("NOW()")};
#undef WEXO_RESUME
#undef WEXO_CLOSE_CONNECTED
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, server_instance_id) "
      "VALUES ($1, $2, $3, 'connected', $4, $5, $6)");
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<RegisteredGatewaySession, ApiError>> {
    // Must come first. After the resume or the insert it would match the new connection's own row
    // and disconnect it. If the session to resume is still marked connected, it is closed here and
    // reopened below, where `disconnected_at` is cleared again.
    WEXO_CO_CHECK(co_await execute(tx, close_connected, gateway_id));
    if (resume_session_id) {
      WEXO_CO_TRY(const std::optional<Uuid> resumed,
                  co_await fetch_optional<Uuid>(tx, resume, gateway_id, *resume_session_id, agents, metadata,
                                                server_instance_id()));
      if (resumed) co_return RegisteredGatewaySession{*resumed, true};
    }
    // Reached when no session was named or the named one was not found. The row's id and the
    // session id are separate values; later resumes, heartbeats and disconnects go by the session
    // id, which is the one returned.
    const Uuid row_id = Uuid::new_v4();
    const Uuid session_id = Uuid::new_v4();
    WEXO_CO_CHECK(co_await execute(tx, insert, row_id, gateway_id, session_id, agents, metadata, server_instance_id()));
    co_return RegisteredGatewaySession{session_id, false};
  });
}

Awaitable<Result<void, ApiError>> Database::touch_gateway_session(const Uuid& session_id) const {
#define WEXO_TOUCH(NOW) \
  "UPDATE agent_gateway_sessions SET last_seen_at = " NOW ", status = 'connected' WHERE session_id = $1"
  static constexpr sql::Statement q{WEXO_TOUCH(WEXO_SQLITE_NOW), WEXO_TOUCH("NOW()")};
#undef WEXO_TOUCH
  // The row count is not looked at, so an unknown session id changes nothing and still succeeds.
  WEXO_CO_CHECK(co_await execute(pool(), q, session_id));
  co_return Result<void, ApiError>();
}

// The row is kept, so register_gateway_session can resume it later by its session id. A repeated
// call moves both times to the later moment.
Awaitable<Result<void, ApiError>> Database::mark_gateway_session_disconnected(const Uuid& session_id) const {
#define WEXO_DISCONNECT(NOW)                                                                                  \
  "UPDATE agent_gateway_sessions SET status = 'disconnected', last_seen_at = " NOW ", disconnected_at = " NOW \
  " WHERE session_id = $1"
  static constexpr sql::Statement q{WEXO_DISCONNECT(WEXO_SQLITE_NOW), WEXO_DISCONNECT("NOW()")};
#undef WEXO_DISCONNECT
  WEXO_CO_CHECK(co_await execute(pool(), q, session_id));
  co_return Result<void, ApiError>();
}

#undef WEXO_SQLITE_NOW

}  // namespace wexo::server::db
