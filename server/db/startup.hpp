#pragma once
// The database part of the Server's start: open, migrate, clear the session state of an earlier run.

#include <cstdint>
#include <string_view>

#include "server/db/database.hpp"

namespace wexo::server::db {

// In order: Database::connect, Database::migrate, Database::mark_gateway_sessions_disconnected,
// Database::fail_unfinished_traces (no invocation of an earlier run can still finish). The first
// failure is passed through report_startup_failure with the stage "connect", "migrate", "mark gateway
// sessions disconnected" or "fail unfinished traces" and returned; the pool is closed when a later
// step fails.
Awaitable<Result<Database, ApiError>> open_server_database(sql::PoolRuntime runtime, std::string_view url,
                                                           std::uint32_t connection_limit);

}  // namespace wexo::server::db
