// Realtime sessions: issued by POST /{slug}/v1/realtime/sessions, looked up when a socket is opened.
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::db {

Awaitable<Result<RealtimeSessionRow, ApiError>> Database::insert_realtime_session(NewRealtimeSession session) const {
  // SQLite keeps `expires_at` as strftime('%Y-%m-%dT%H:%M:%fZ') text (a bound Timestamp is written in
  // that form), so comparing it with the current time in the same form orders the instants.
  static constexpr sql::Statement clear_expired{
      "DELETE FROM realtime_sessions WHERE expires_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      "DELETE FROM realtime_sessions WHERE expires_at <= NOW()"};
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO realtime_sessions (id, project_id, profile_id, api_key_id, token_hash, expires_at) "
      "VALUES ($1, $2, $3, $4, $5, $6) RETURNING " WEXO_REALTIME_SESSION_COLUMNS,
      true);
  WEXO_CO_CHECK(co_await execute(pool(), clear_expired));
  // Read raw so that a missing returned row takes the same mapping as a driver error.
  auto stored =
      co_await pool().fetch_one<RealtimeSessionRow>(insert, session.id, session.project_id, session.profile_id,
                                                    session.api_key_id, session.token_hash, session.expires_at);
  if (!stored) co_return unexpected(to_api_error(insert, std::move(stored).error()));
  co_return std::move(stored).value();
}

Awaitable<Result<std::optional<RealtimeSessionRow>, ApiError>> Database::find_realtime_session(
    const Uuid& project_id, const crypto::Sha256Digest& token_hash) const {
#define WEXO_FIND_SESSION(now)                                                         \
  "SELECT s.id, s.project_id, s.profile_id, s.api_key_id, s.expires_at, s.created_at " \
  "FROM realtime_sessions s LEFT JOIN api_keys k ON k.id = s.api_key_id "              \
  "WHERE s.project_id = $1 AND s.token_hash = $2 AND s.expires_at > " now              \
  " "                                                                                  \
  "AND (s.api_key_id IS NULL OR k.revoked_at IS NULL)"
  static constexpr sql::Statement q{WEXO_FIND_SESSION("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"),
                                    WEXO_FIND_SESSION("NOW()")};
#undef WEXO_FIND_SESSION
  co_return co_await fetch_optional<RealtimeSessionRow>(pool(), q, project_id, token_hash);
}

}  // namespace wexo::server::db
