#include "server/db/migration_hook.hpp"

namespace wexo::server::db {

// No migration set is built in yet: the runner and the sets replace these two bodies.
Result<void, std::string> run_sqlite_migrations(sql::SqliteConnection&) { return {}; }
Result<void, std::string> run_postgres_migrations(sql::PgConnection&) { return {}; }

}  // namespace wexo::server::db
