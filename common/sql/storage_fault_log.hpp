#pragma once
// The log lines of the faults of a store that no statement can mend: a full disk, a database file
// that went away under the process, a PostgreSQL database dropped or replaced under a running pool,
// and connections to the database failing after it was opened. Each names the file or database and
// the driver's error; all but the moved file are logged at most once every ten seconds, however many
// requests fail meanwhile.

#include <string_view>

namespace wexo::sql {

void log_storage_full(std::string_view driver_message);
void log_database_moved(std::string_view message);
void log_database_replaced(std::string_view message);
void log_database_unreachable(std::string_view driver_message);

}  // namespace wexo::sql
