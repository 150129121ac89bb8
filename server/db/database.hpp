#pragma once
// The Server's database handle: one pool, SQLite or PostgreSQL, chosen once from the URL. Copies are
// cheap and share the pool. Every method exists once for the caller and runs the statement of the
// handle's dialect; the caller never asks which dialect it has.
//
// A method is one function with its two statements side by side and one row decoder:
//
//   Awaitable<Result<ProjectRow, ApiError>> Database::get_project(const Uuid& id) const {
//     static constexpr sql::Statement q = sql::Statement::both(
//         "SELECT id, slug, name, enabled, created_at FROM projects WHERE id = $1");
//     co_return co_await db::fetch_one<ProjectRow>(pool(), q, id);   // NotFound when no row
//   }
//
// Writes of several rows go through transaction(); methods whose dialects differ in more than their
// statement text use visit() to reach the typed pool.

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "common/sql/pg_pool.hpp"
#include "common/sql/pool_runtime.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "server/db/api_key_rows.hpp"
#include "server/db/query.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// "database URL must use postgres://, postgresql://, or sqlite:" unless the URL starts, byte for
// byte, with one of those (no trimming, no case folding).
Result<sql::Dialect, ApiError> dialect_of_url(std::string_view url);

// The pool maximum for a configured connection limit: the limit for PostgreSQL, at most 5 for SQLite
// (one writer at a time; more connections only add lock waits).
std::size_t pool_size(sql::Dialect dialect, std::uint32_t connection_limit);

class Database {
 public:
  // The two variants, PostgreSQL first.
  using Pools = std::variant<std::shared_ptr<sql::PgPool>, std::shared_ptr<sql::SqlitePool>>;

  explicit Database(std::shared_ptr<sql::PgPool> pool) : pools_(std::move(pool)) {}
  explicit Database(std::shared_ptr<sql::SqlitePool> pool) : pools_(std::move(pool)) {}

  // Checks the URL's scheme and opens the pool with one connection: a bad URL, an unreachable
  // server or an unopenable file fails here (Database error, without the URL or its password).
  static Awaitable<Result<Database, ApiError>> connect(sql::PoolRuntime runtime, std::string_view url,
                                                       std::uint32_t connection_limit);

  sql::Dialect dialect() const;
  // The pool as an executor (fetch_one, execute, ...), whatever the dialect.
  sql::Pool& pool() const;
  // Calls `f` with the typed pool (std::shared_ptr<PgPool> or std::shared_ptr<SqlitePool>).
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), pools_);
  }

  // Runs `body(sql::Transaction&)`, which returns Awaitable<Result<R, ApiError>>, in one
  // transaction (SQLite: BEGIN IMMEDIATE). Commits on success; on failure rolls back and returns the
  // body's error. A failed begin or commit is Database.
  template <typename F>
  auto transaction(F body) const -> std::invoke_result_t<F&, sql::Transaction&> {
    return pool().transaction(sql::TransactionMode::immediate, std::move(body));
  }

  // Applies the migration set of the handle's dialect (server/db/migration_hook.hpp). Failures are
  // the Migration variant.
  Awaitable<Result<void, ApiError>> migrate() const;
  // Marks every Agent Gateway session still recorded as connected as disconnected, now.
  Awaitable<Result<void, ApiError>> mark_gateway_sessions_disconnected() const;

  // Closes the pool: waiters fail, idle connections close.
  void close() const { pool().close(); }

  // ---- Project API keys (api_key_queries.cpp) ----
  // None of these filters by App. Records carry their selected profile ids in ascending order; a stored
  // scope mode other than "all"/"selected", or "all" with scope rows, is Internal.
  // One key; NotFound when no row has the id.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> get_api_key(Uuid id) const;
  // Every key of every App, newest first (equal creation times in no fixed order).
  Awaitable<Result<std::vector<auth::ApiKeyRecord>, ApiError>> list_api_keys() const;
  // Checks the scope (Invalid "selected agent access requires between 1 and 256 agents" / "selected
  // profiles must belong to the API key project"), then stores the key and its scope rows in one
  // transaction (Conflict "resource already exists" for a taken id or digest; Invalid "referenced
  // resource does not exist" for a missing App) and returns the stored record.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> create_api_key(NewApiKey key) const;
  // Sets `revoked_at` once (a second call keeps the first time) and returns the record; NotFound.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> revoke_api_key(Uuid id) const;
  // Deletes a revoked key with its scope rows. Conflict "revoke the API key before deleting it" for an
  // active key; NotFound when there is none.
  Awaitable<Result<void, ApiError>> delete_api_key(Uuid id) const;

 private:
  Pools pools_;
};

}  // namespace wexo::server::db

namespace wexo::server {
using db::Database;
}
