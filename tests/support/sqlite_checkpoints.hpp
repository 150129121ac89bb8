#pragma once
// What the SQLite checkpointer's tests ask of a log and its checkpointer.

#include <cstdint>

namespace wexo::sql {
class SqliteCheckpointer;
class SqliteConnection;
}  // namespace wexo::sql

namespace wexo::testing {

// The length of the log in pages, as a passive checkpoint (which copies nothing new here) reports it.
std::int64_t log_pages(sql::SqliteConnection& connection);

// Waits until a checkpoint has run and none is running or asked for (or, so that a failing test
// still ends, 20 s).
void wait_for_checkpoints(const sql::SqliteCheckpointer& checkpointer);

}  // namespace wexo::testing
