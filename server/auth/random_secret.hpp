#pragma once
// New random secrets and ids from the system's secure random source. When the source fails the
// request ends with Internal, before anything is stored.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

// `prefix`, then the compact forms of two new random version-4 UUIDs, the first one's digits first:
// 64 lower-case hexadecimal digits.
Result<std::string, ApiError> new_prefixed_secret(std::string_view prefix);

// A new random version-4 UUID.
Result<Uuid, ApiError> new_random_id();

}  // namespace wexo::server::auth
