#pragma once
// What a SQLite connection opens and the settings applied to it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sql/sql_error.hpp"

namespace wexo::sql {

class SqliteWriteGate;     // common/sql/sqlite_write_gate.hpp
class SqliteCheckpointer;  // common/sql/sqlite_checkpointer.hpp

enum class SqliteOpenMode { read_write_create, read_write, read_only };

struct SqliteOptions {
  // File path, or the shared name of an in-memory database (see `in_memory`).
  std::string filename;
  // One private in-memory database; a pool gives it a unique name on the memdb VFS and keeps it
  // open for the pool's life, so all its connections see the same data.
  bool in_memory = false;
  SqliteOpenMode mode = SqliteOpenMode::read_write_create;
  bool shared_cache = false;
  bool immutable = false;
  std::string vfs;  // empty: the default VFS
  // The file holds what only its owner may read: a pool creates it 0600 and tightens an existing
  // one and its side files when it opens (make_sqlite_file_private).
  bool owner_only = false;

  // Applied to every connection, over whatever the URL says.
  bool foreign_keys = true;
  std::string journal_mode = "WAL";
  std::string synchronous = "NORMAL";
  std::chrono::milliseconds busy_timeout{5000};
  // Prepared statements kept per connection (least recently used go first).
  std::size_t statement_cache_capacity = 128;
  // Shared by the connections of one pool (SqlitePool sets it): their writers take turns on it
  // before they reach SQLite's write lock. None: each connection meets the lock on its own.
  std::shared_ptr<SqliteWriteGate> write_gate;
  // Shared by the connections of one pool of a file in WAL mode (SqlitePool sets it): their commits
  // leave the log's checkpoints to it. None: SQLite checkpoints at the end of a commit, as usual.
  std::shared_ptr<SqliteCheckpointer> checkpointer;
};

// Reads `sqlite::memory:`, `sqlite://<path>`, `sqlite:<path>` (`sqlite:///abs/path` is the absolute
// path `/abs/path`) with the query options `mode` (ro, rw, rwc, memory), `cache` (shared, private),
// `immutable` (true, false) and `vfs`. Percent-escapes in the path are decoded. Errors never repeat
// the URL.
Result<SqliteOptions, SqlError> parse_sqlite_url(std::string_view url);

// The oldest SQLite library the layer runs on: RETURNING, upserts, the JSON functions and `->>`.
inline constexpr int kMinimumSqliteVersion = 3038000;
// Fails with a configuration error when the linked library is older than that.
Result<void, SqlError> check_sqlite_version(int version_number);

}  // namespace wexo::sql
