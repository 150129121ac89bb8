#pragma once
// The log lines of the faults of a store that no statement can mend: a full disk and a database file
// that went away under the process. Each names the file and the driver's error; a full disk is
// logged at most once every ten seconds, however many writes fail meanwhile.

#include <string_view>

namespace wexo::sql {

void log_storage_full(std::string_view driver_message);
void log_database_moved(std::string_view message);

}  // namespace wexo::sql
