#pragma once
// Where the migration runner plugs in. Database::migrate takes one pooled connection for the whole
// run and calls the function of the handle's dialect with it on the blocking thread pool; the
// connection carries the Server's settings (SQLite: foreign keys, WAL) and its raw handle
// (SqliteConnection::handle(), PgConnection::handle()). A failure is the runner's error in its debug
// form; Database::migrate returns it as ApiError::migration.

#include <string>

#include "common/result.hpp"
#include "common/sql/pg_connection.hpp"
#include "common/sql/sqlite_connection.hpp"

namespace wexo::server::db {

// Applies SQLITE_MIGRATIONS.
Result<void, std::string> run_sqlite_migrations(sql::SqliteConnection& connection);
// Applies POSTGRES_MIGRATIONS (the runner takes its advisory lock on this connection).
Result<void, std::string> run_postgres_migrations(sql::PgConnection& connection);

}  // namespace wexo::server::db
