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

// The PostgreSQL set is not built in yet: the run creates and checks the history (lock, dirty
// rows, checksums) and applies nothing. POSTGRES_MIGRATIONS replaces the empty set.
Result<void, std::string> run_postgres_migrations(sql::PgConnection& connection) {
  return debug_form(run_migrations(connection, std::span<const Migration>{}));
}

}  // namespace wexo::server::db
