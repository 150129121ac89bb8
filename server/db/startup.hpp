#pragma once
// The database part of the Server's start: open, migrate, clear the session state of an earlier run.

#include <cstdint>
#include <string_view>

#include "server/db/database.hpp"

namespace wexo::server::db {

// In order: Database::connect, Database::migrate, ServerInstance::register_instance (the handle then
// holds it: server/db/server_instance.hpp), Database::forget_stopped_server_instances and
// Database::mark_gateway_sessions_disconnected, Database::fail_unfinished_traces (no invocation of a
// process gone can still finish; those of other running processes on the same database are theirs).
// The first failure is passed through report_startup_failure with the stage "connect", "migrate",
// "register server instance", "mark gateway sessions disconnected" or "fail unfinished traces" and
// returned; the pool is closed when a later step fails. On PostgreSQL the instance's keep() then runs
// on the pool's executor until the handle is closed.
Awaitable<Result<Database, ApiError>> open_server_database(sql::PoolRuntime runtime, std::string_view url,
                                                           std::uint32_t connection_limit);

}  // namespace wexo::server::db
