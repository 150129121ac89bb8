#pragma once
// Helpers of the rollout replacement (Database::set_profile_rollout) that other profile code shares.

#include <span>

#include "common/json/value.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// Invalid "rollout weights are invalid": the requested weights overflow a signed 32-bit total.
ApiError rollout_weights_invalid();

// True when a version's source is managed by OpenClaw: an object whose `type` is the string
// "openclaw" and whose `managed` is not the boolean false (missing or non-boolean counts as managed).
bool is_source_managed_openclaw(const Json& source);

// True when one of the versions has such a source; such profiles keep one active version at a time.
bool any_managed_openclaw_source(std::span<const ProfileVersionRow> versions);

}  // namespace wexo::server::db
