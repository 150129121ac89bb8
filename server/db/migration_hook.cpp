/*
 * Each entry point pairs a connection of one dialect with that dialect's migration set and hands
 * both to run_migrations; debug_form then flattens a MigrateError into text, so callers need not
 * know that type.
 */
#include "server/db/migration_hook.hpp"

#include "server/db/migration_connection.hpp"
#include "server/db/migration_sets.hpp"

namespace wexo::server::db {
namespace {

Result<void, std::string> debug_form(Result<void, MigrateError> result) {
  if (!result) return unexpected(result.error().to_string());
  return {};
}

}  // namespace

Result<void, std::string> run_sqlite_migrations(sql::SqliteConnection& connection) {
  return debug_form(run_migrations(connection, sqlite_migrations()));
}

Result<void, std::string> run_postgres_migrations(sql::PgConnection& connection) {
  return debug_form(run_migrations(connection, postgres_migrations()));
}

}  // namespace wexo::server::db
