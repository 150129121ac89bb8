#pragma once
// A SQLite VFS for tests, over the default one: every file method is passed on to the default VFS's
// file, after calling the hooks the test gave for reads, writes and syncs. Memory-mapped pages are
// turned off, so every page goes through xRead and xWrite.
//
//   static const SqliteFileHooks hooks{.on_read = [](SqliteFileKind) { ... }};
//   ASSERT_TRUE(register_hook_vfs("wexo-read-stall", &hooks));
//   options.vfs = "wexo-read-stall";

#include <functional>

namespace wexo::testing {

enum class SqliteFileKind { database, log, other };

// Each is called on the thread of the file's method; an empty one is not called.
struct SqliteFileHooks {
  std::function<void(SqliteFileKind)> on_read;               // before each read
  std::function<void(SqliteFileKind, int amount)> on_write;  // before each write of `amount` bytes
  std::function<void(SqliteFileKind)> before_sync;           // before each sync
  std::function<void(SqliteFileKind)> after_sync;            // after each sync
};

// Registers the VFS `name` (not as the default) once per name; `hooks` must outlive every file
// opened through it. False when SQLite refused it.
bool register_hook_vfs(const char* name, const SqliteFileHooks* hooks);

}  // namespace wexo::testing
