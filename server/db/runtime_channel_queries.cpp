// Launch channels and the launch sessions opened through them.
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::db {

Awaitable<Result<RuntimeChannelRow, ApiError>> Database::create_runtime_channel(NewRuntimeChannel channel) const {
  // The digest is written but is not among the returned columns, so the caller gets the row
  // without it. `enabled` and the two times are not bound either; RETURNING brings back the
  // defaults the database gave them.
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO project_runtime_channels (id, project_id, name, public_id, launch_key_prefix, launch_key_hash, "
      "allowed_origins) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING " WEXO_RUNTIME_CHANNEL_COLUMNS,
      true);
  // Read raw so that a missing returned row takes the same mapping as a driver error.
  auto stored = co_await pool().fetch_one<RuntimeChannelRow>(q, channel.id, channel.project_id, channel.name,
                                                             channel.public_id, channel.launch_key_prefix,
                                                             channel.launch_key_hash, channel.allowed_origins);
  if (!stored) co_return unexpected(to_api_error(q, std::move(stored).error()));
  co_return std::move(stored).value();
}

// Newest channel first. An App without channels gives an empty list, not NotFound.
Awaitable<Result<std::vector<RuntimeChannelRow>, ApiError>> Database::list_runtime_channels(Uuid project_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_RUNTIME_CHANNEL_COLUMNS
                           " FROM project_runtime_channels WHERE project_id = $1 ORDER BY created_at DESC");
  co_return co_await fetch_all<RuntimeChannelRow>(pool(), q, project_id);
}

// The App's id is part of the condition, so a channel of another App is left alone. That case and
// an unknown id both give a count of 0 rather than an error, and the caller has to read the count
// to tell.
Awaitable<Result<std::int64_t, ApiError>> Database::delete_runtime_channel(Uuid project_id, Uuid channel_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("DELETE FROM project_runtime_channels WHERE id = $1 AND project_id = $2");
  co_return co_await execute(pool(), q, channel_id, project_id);
}

// An unknown public id, a digest that does not match and a disabled channel all give the same
// empty result, so the caller cannot tell which condition failed.
Awaitable<Result<std::optional<RuntimeChannelRow>, ApiError>> Database::find_launch_channel(
    Uuid project_id, Uuid public_id, const crypto::Sha256Digest& launch_key_hash) const {
  // The digest is the comparison: the key itself is never compared in memory.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_RUNTIME_CHANNEL_COLUMNS
      " FROM project_runtime_channels WHERE project_id = $1 AND public_id = $2 AND launch_key_hash = $3 AND enabled");
  co_return co_await fetch_optional<RuntimeChannelRow>(pool(), q, project_id, public_id, launch_key_hash);
}

Awaitable<Result<void, ApiError>> Database::create_launch_session(NewLaunchSession session) const {
  // SQLite keeps `expires_at` as strftime('%Y-%m-%dT%H:%M:%fZ') text (a bound Timestamp is written in
  // that form), so comparing it with the current time in the same form is exact.
#define WEXO_INSERT_SESSION                                                                   \
  "INSERT INTO runtime_launch_sessions (id, project_id, channel_id, token_hash, expires_at) " \
  "VALUES ($1, $2, $3, $4, $5)"
  // Used only on the SQLite path below; the Postgres branch returns before reaching it.
  static constexpr sql::Statement clear_expired{
      "DELETE FROM runtime_launch_sessions WHERE expires_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')", ""};
  // Postgres runs a DELETE inside WITH to completion even when the main query never reads it, so
  // one statement both clears expired sessions and adds the new one. A session whose `expires_at`
  // equals the current time already counts as expired.
  static constexpr sql::Statement insert{
      WEXO_INSERT_SESSION,
      "WITH expired AS (DELETE FROM runtime_launch_sessions WHERE expires_at <= NOW()) " WEXO_INSERT_SESSION, true};
#undef WEXO_INSERT_SESSION
  // Takes any executor so that the same insert can run on the pool or inside a transaction. It
  // captures `session` by reference, which holds because the parameter lives in this coroutine's
  // frame until the awaits below are done.
  const auto write = [&](sql::Executor& on) {
    return execute(on, insert, session.id, session.project_id, session.channel_id, session.token_hash,
                   session.expires_at);
  };
  if (dialect() == sql::Dialect::postgres) {
    WEXO_CO_CHECK(co_await write(pool()));
    co_return Result<void, ApiError>{};
  }
  // SQLite needs two statements for the same work, so a transaction groups them. A failed cleanup
  // returns early, and the new session is then not inserted.
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    WEXO_CO_CHECK(co_await execute(tx, clear_expired));
    WEXO_CO_CHECK(co_await write(tx));
    co_return Result<void, ApiError>{};
  });
}

}  // namespace wexo::server::db
