#pragma once
// A SQLite VFS over the default one that writes the frames a transaction appends to a write-ahead
// log in one write call.
//
// SQLite appends a frame to the log as two writes: the frame's 24-byte header, then its page right
// behind it (and the log's own 32-byte header before the first frame); a commit of a dozen pages is
// two dozen writes. Every write is a system call that walks the file system's write path whatever its
// size, so a commit's writes cost several times what one write of all its frames does. A log file
// opened through this VFS holds what SQLite appends back until the page of the commit's last frame
// (the frame whose header gives the database's size) arrives, or until the next call on the file
// that is not such a write, or until it would pass 128 KiB; it then goes out in one write. Nothing stays held
// once a commit's last frame is written, so every commit is in the file (the operating system's) when
// it returns, as before. Every other file is the default VFS's own.

namespace wexo::sql {

// The name of this VFS over the default one, registered on the first call; null when it could not
// be registered (connections then open with the default VFS).
const char* sqlite_log_write_vfs();

// Registers this VFS as `name` over the registered VFS `base_name` (null: the default one), once
// per name, and gives the name as registered; null when there is no such base or SQLite refused it.
const char* register_sqlite_log_write_vfs(const char* name, const char* base_name);

}  // namespace wexo::sql
