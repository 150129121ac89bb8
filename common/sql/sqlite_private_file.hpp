#pragma once
// Keeping a SQLite database file readable by its owner alone.

#include <string>

#include "common/result.hpp"
#include "common/sql/sql_error.hpp"

namespace wexo::sql {

// Before SQLite opens the database at `path`: creates the file 0600 when it is missing and `create`
// is set (SQLite gives the -wal and -shm files it makes later the database file's permissions), and
// takes the group and other permission bits off the file and off its -wal, -shm and -journal files
// when they are there already. A symbolic link among the side files is left alone. Failures are
// connect errors naming the path.
Result<void, SqlError> make_sqlite_file_private(const std::string& path, bool create);

}  // namespace wexo::sql
