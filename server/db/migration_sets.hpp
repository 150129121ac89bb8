#pragma once
// The built-in migration sets of the Server database, one per dialect.

#include <cstdint>
#include <span>
#include <string_view>

namespace wexo::server::db {

// One forward-only migration. `sql` holds the exact bytes of its script (CR LF line breaks, ending
// with a line break); its SHA-384 is the checksum recorded in the migration history.
struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// SQLITE_MIGRATIONS: versions 1 to 9 and 39 to 42, in ascending order. The texts live in
// server/db/migrations/sqlite/ and are embedded by the build
// (server/db/migrations/embed_migrations.cmake).
std::span<const Migration> sqlite_migrations();

// POSTGRES_MIGRATIONS: versions 1, 2, 3, 4, 7, 9, 12 to 20, 25 to 39, 41 and 42, in ascending
// order (the missing numbers belong to retired migrations that a database may still record). The
// texts live in server/db/migrations/postgres/.
std::span<const Migration> postgres_migrations();

}  // namespace wexo::server::db
