// Database::check_profile_rollout and Database::set_profile_rollout: validate the requested
// allocations, then replace the whole rollout and the active version in one transaction.
#include "server/db/profile_rollout.hpp"

#include <limits>
#include <unordered_set>

#include "common/sql/sql_builder.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Checks a requested rollout in two stages, first the list alone and then its versions against the
// database, and afterwards swaps the stored rollout for it. The replacement runs the whole check
// before it opens its transaction, so a refused request deletes nothing. The heaviest allocation
// supplies the profile's active version, written together with the rollout rows.
ApiError rollout_weights_invalid() { return ApiError::invalid("rollout weights are invalid"); }

bool is_source_managed_openclaw(const Json& source) {
  if (!source.is_object()) return false;
  auto type = source.find("type");
  if (type == source.end() || !type->is_string() || type->get_ref<const std::string&>() != "openclaw") return false;
  auto managed = source.find("managed");
  // Only a real boolean false opts out: {"type":"openclaw","managed":"false"} still counts as
  // managed, because the value is a string.
  return managed == source.end() || !managed->is_boolean() || managed->get<bool>();
}

bool any_managed_openclaw_source(std::span<const ProfileVersionRow> versions) {
  for (const ProfileVersionRow& version : versions) {
    if (is_source_managed_openclaw(version.source)) return true;
  }
  return false;
}

namespace {

// Polynomial hash over the id's bytes; unsigned wraparound is well defined. Colliding hashes cost
// only time, since the set still compares ids for equality.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::size_t h = 0;
    for (auto byte : id.bytes()) h = h * 131 + byte;
    return h;
  }
};

// Steps that need no database: count, positive unique weights, no overflow, a total of 10000.
Result<void, ApiError> check_allocations(const std::vector<ProfileRolloutAllocation>& allocations) {
  if (allocations.empty() || allocations.size() > 10) {
    return unexpected(ApiError::invalid("a rollout requires between 1 and 10 versions"));
  }
  std::unordered_set<Uuid, UuidHash> seen;
  seen.reserve(allocations.size());
  std::int32_t total = 0;
  for (const ProfileRolloutAllocation& allocation : allocations) {
    // The insert reports false for an id already in the set, so a version listed twice is refused
    // even if its weights differ.
    if (allocation.weight_bps <= 0 || !seen.insert(allocation.version_id).second) {
      return unexpected(ApiError::invalid("rollout versions must be unique and have a positive weight"));
    }
    // Compares before adding, because signed overflow is undefined. The weight is positive here,
    // so the subtraction itself cannot overflow. With a total of 2147483000 and a weight of 1000,
    // the limit is 2147482647 and the request is refused.
    if (total > std::numeric_limits<std::int32_t>::max() - allocation.weight_bps) {
      return unexpected(rollout_weights_invalid());
    }
    total += allocation.weight_bps;
  }
  // The total must equal the number of rollout buckets so that each bucket falls to a row: weights
  // 2500 and 7500 cover buckets 0 to 2499 and 2500 to 9999.
  if (total != 10000) return unexpected(ApiError::invalid("rollout weights must total 10000 basis points"));
  return {};
}

// The allocation with the greatest weight; the last of several equal greatest.
const Uuid& heaviest_version(const std::vector<ProfileRolloutAllocation>& allocations) {
  // Needs a non-empty list, which check_allocations guarantees before the call in
  // set_profile_rollout.
  const ProfileRolloutAllocation* best = &allocations.front();
  for (const ProfileRolloutAllocation& allocation : allocations) {
    // With weights 4000, 4000 and 2000 the second allocation wins; a strict comparison would pick
    // the first.
    if (allocation.weight_bps >= best->weight_bps) best = &allocation;
  }
  return best->version_id;
}

}  // namespace

Awaitable<Result<void, ApiError>> Database::check_profile_rollout(
    const Uuid& profile_id, const std::vector<ProfileRolloutAllocation>& allocations) const {
  WEXO_CO_CHECK(check_allocations(allocations));

  std::vector<Uuid> ids;
  ids.reserve(allocations.size());
  for (const ProfileRolloutAllocation& allocation : allocations) ids.push_back(allocation.version_id);
  sql::SqlBuilder read(
      "SELECT id, profile_id, version_number, persona, runtime, presentation, source, content_hash, "
      "change_summary, archived_at, created_at FROM agent_profile_versions WHERE profile_id = ");
  read.bind(profile_id);
  // SQLite has no array parameters, so the ids are bound as a list there, while PostgreSQL takes
  // them as one array.
  if (dialect() == sql::Dialect::sqlite) {
    read.sql(" AND id IN (").bind_list(ids).sql(") AND archived_at IS NULL");
  } else {
    read.sql(" AND id = ANY(").bind(ids).sql(") AND archived_at IS NULL");
  }
  WEXO_CO_TRY(std::vector<ProfileVersionRow> versions,
              co_await fetch_all<ProfileVersionRow>(pool(), read.text(), read.params()));
  // The ids are known to be unique, so equal counts mean that each one was found. Three ids with
  // one archived give two rows and are refused.
  if (versions.size() != allocations.size()) {
    co_return unexpected(ApiError::invalid("rollout versions must be active versions of this profile"));
  }
  // A single managed version passes; one managed source among several versions is enough to refuse
  // the split.
  if (allocations.size() > 1 && any_managed_openclaw_source(versions)) {
    co_return unexpected(ApiError::conflict("source-managed OpenClaw profiles support one active version at a time"));
  }
  co_return Result<void, ApiError>();
}

Awaitable<Result<std::vector<ProfileRolloutRow>, ApiError>> Database::set_profile_rollout(
    const Uuid& profile_id, std::vector<ProfileRolloutAllocation> allocations) const {
  WEXO_CO_CHECK(co_await check_profile_rollout(profile_id, allocations));

  const Uuid active = heaviest_version(allocations);
  auto replaced = co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<bool, ApiError>> {
    static constexpr sql::Statement remove =
        sql::Statement::both("DELETE FROM agent_profile_rollouts WHERE profile_id = $1");
    static constexpr sql::Statement insert = sql::Statement::both(
        "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, $3)");
    static constexpr sql::Statement activate{
        .sqlite =
            "UPDATE agent_profiles SET active_version_id = $2, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
        .postgres = "UPDATE agent_profiles SET active_version_id = $2, updated_at = NOW() WHERE id = $1"};
    // Old rows go first, so versions left out of the new list keep no weight and the stored total
    // stays at 10000.
    WEXO_CO_TRY(auto removed, co_await execute(tx, remove, profile_id));
    (void)removed;
    for (const ProfileRolloutAllocation& allocation : allocations) {
      WEXO_CO_TRY(auto inserted,
                  co_await execute(tx, insert, profile_id, allocation.version_id, allocation.weight_bps));
      (void)inserted;
    }
    // Sharing the transaction with the rows above keeps the active version and the rollout from
    // being changed separately.
    WEXO_CO_TRY(auto updated, co_await execute(tx, activate, profile_id, active));
    (void)updated;
    co_return true;
  });
  if (!replaced) co_return unexpected(std::move(replaced).error());
  // Reads the rollout back after the transaction has ended, so the caller gets stored rows with
  // their timestamps rather than the request's allocations.
  co_return co_await list_profile_rollouts(profile_id);
}

}  // namespace wexo::server::db
