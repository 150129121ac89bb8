#pragma once
// The version number the next runtime release of an App takes: one above the highest stored, the
// same rule for every writer of releases (manual publication, go-live, provider changes).

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {
struct RuntimeReleaseRow;  // server/db/release_rows.hpp
}  // namespace wexo::server::db

namespace wexo::server::api {

// The version after the highest stored one (the list comes highest first); 1 for none. The sum stops
// at the largest 64-bit value, where the store's unique rule refuses it. Internal below zero.
Result<std::int64_t, ApiError> next_release_version(const std::vector<db::RuntimeReleaseRow>& releases);

}  // namespace wexo::server::api
