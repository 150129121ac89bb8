#pragma once
// The caller-stable rollout choice of the invocation profile resolution: a bucket from 0 to 9999 per
// profile and caller, and the rollout row it falls to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::db {

// How many buckets the callers of a profile fall into (0 to 9999).
inline constexpr std::int32_t kRolloutBuckets = 10000;

// SHA-256 over the profile id's 16 bytes followed by the caller id's UTF-8 bytes ("anonymous" when
// there is no caller id; an empty one adds nothing); the first two digest bytes, big-endian,
// modulo 10000.
std::int32_t profile_rollout_bucket(const Uuid& profile_id, const std::optional<std::string>& caller_id);

// Walks `rows` in their order adding up weights: the first row whose running total exceeds the
// bucket, else the last row. `rows` must not be empty.
const ProfileRolloutRow& choose_rollout_row(const std::vector<ProfileRolloutRow>& rows, std::int32_t bucket);

// The version an unpinned invocation of the caller uses: the rollout row of the caller's bucket,
// else, with no rollout rows, the active version; none when the profile has neither.
std::optional<Uuid> choose_profile_version(const ProfileVersionChoices& choices,
                                           const std::optional<std::string>& caller_id);

}  // namespace wexo::server::db
