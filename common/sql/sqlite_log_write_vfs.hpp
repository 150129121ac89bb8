#pragma once
// A SQLite VFS over the default one that writes each frame of a write-ahead log in one write call.
//
// SQLite appends a frame to the log as two writes: the frame's 24-byte header, then its page right
// behind it (and the log's own 32-byte header before the first frame). Every write is a system
// call that walks the file system's write path whatever its size, so the header cost as much as the
// page. A log file opened through this VFS holds a short write back until the next call on the file:
// a write that continues it goes out together with it as one, anything else writes it out first.
// Nothing stays held once a frame is written, so every commit is in the file (the operating
// system's) when it returns, as before. Every other file is the default VFS's own.

namespace wexo::sql {

// The name of this VFS over the default one, registered on the first call; null when it could not
// be registered (connections then open with the default VFS).
const char* sqlite_log_write_vfs();

// Registers this VFS as `name` over the registered VFS `base_name` (null: the default one), once
// per name, and gives the name as registered; null when there is no such base or SQLite refused it.
const char* register_sqlite_log_write_vfs(const char* name, const char* base_name);

}  // namespace wexo::sql
