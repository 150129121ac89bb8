#pragma once
// Statements shared by the writes that store profile versions, run inside the caller's transaction.

#include <vector>

#include "common/sql/executor.hpp"
#include "common/uuid.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// Stores the capabilities of a version, in order, each with a new id. Unique and foreign-key
// violations are Conflict / Invalid; a kind the schema refuses is Database.
sql::Awaitable<Result<void, ApiError>> insert_version_capabilities(
    sql::Executor& on, const Uuid& version_id, const std::vector<ProfileCapabilityDraft>& capabilities);

}  // namespace wexo::server::db
