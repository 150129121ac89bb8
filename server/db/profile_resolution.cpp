// Database::resolve_invocation_profile: which profile, version and capability serve one invocation.
#include "server/db/profile_resolution.hpp"

#include <span>
#include <tuple>
#include <unordered_map>

#include "common/crypto/sha.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

std::int32_t profile_rollout_bucket(const Uuid& profile_id, const std::optional<std::string>& caller_id) {
  const std::string_view caller = caller_id ? std::string_view(*caller_id) : std::string_view("anonymous");
  std::string input(reinterpret_cast<const char*>(profile_id.bytes().data()), profile_id.bytes().size());
  input.append(caller);
  const crypto::Sha256Digest digest = crypto::sha256(as_bytes(input));
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(digest[0]) << 8 | digest[1]) % kRolloutBuckets);
}

const ProfileRolloutRow& choose_rollout_row(const std::vector<ProfileRolloutRow>& rows, std::int32_t bucket) {
  // 64 bits: the schema bounds each weight, not how many rows a profile has.
  std::int64_t total = 0;
  for (const ProfileRolloutRow& row : rows) {
    total += row.weight_bps;
    if (total > bucket) return row;
  }
  return rows.back();
}

std::optional<Uuid> choose_profile_version(const ProfileVersionChoices& choices,
                                           const std::optional<std::string>& caller_id) {
  if (choices.rollout.empty()) return choices.active_version_id;
  // Buckets run from 0 to 9999: a single row, or a first row of the whole weight, is every caller's,
  // and the caller's bucket is not worked out (a SHA-256 per call).
  const ProfileRolloutRow& first = choices.rollout.front();
  if (choices.rollout.size() == 1 || first.weight_bps >= kRolloutBuckets) return first.profile_version_id;
  return choose_rollout_row(choices.rollout, profile_rollout_bucket(choices.profile_id, caller_id)).profile_version_id;
}

namespace {

// A profile with its active version and one rollout row (null rollout columns when it has none).
using ProfileWithRollout = std::tuple<Uuid, std::optional<Uuid>, std::optional<Uuid>, std::optional<std::int32_t>>;

// One profile's rows, in rollout order, as the choices of its version.
ProfileVersionChoices version_choices(std::span<const ProfileWithRollout> rows) {
  ProfileVersionChoices choices{.profile_id = std::get<0>(rows.front()),
                                .active_version_id = std::get<1>(rows.front())};
  if (!std::get<2>(rows.front())) return choices;
  choices.rollout.reserve(rows.size());
  for (const auto& [id, active, rollout_version, weight] : rows) {
    choices.rollout.push_back(ProfileRolloutRow{
        .profile_id = id, .profile_version_id = rollout_version.value_or(Uuid()), .weight_bps = weight.value_or(0)});
  }
  return choices;
}

}  // namespace

Awaitable<Result<ProfileVersionChoices, ApiError>> Database::find_invocation_profile_versions(
    const Uuid& project_id, const std::string& profile_selector) const {
  // The profile with its active version and its rollout rows (one row with null rollout columns
  // when it has none), in the order the bucket walks them: rows written by one replacement share
  // created_at, and the version id completes the order so every request walks them alike.
#define WEXO_PROFILE_WITH_ROLLOUT_SELECT                                                          \
  "SELECT profile.id, profile.active_version_id, rollout.profile_version_id, rollout.weight_bps " \
  "FROM agent_profiles AS profile LEFT JOIN agent_profile_rollouts AS rollout ON rollout.profile_id = profile.id "
#define WEXO_PROFILE_ROLLOUT_ORDER \
  " ORDER BY rollout.weight_bps DESC, rollout.created_at ASC, rollout.profile_version_id ASC"
  static constexpr sql::Statement by_id = sql::Statement::both(
      WEXO_PROFILE_WITH_ROLLOUT_SELECT
      "WHERE profile.id = $1 AND profile.project_id = $2 AND profile.archived_at IS NULL" WEXO_PROFILE_ROLLOUT_ORDER);
  static constexpr sql::Statement by_slug = sql::Statement::both(
      WEXO_PROFILE_WITH_ROLLOUT_SELECT
      "WHERE profile.project_id = $1 AND profile.slug = $2 AND profile.archived_at IS NULL" WEXO_PROFILE_ROLLOUT_ORDER);
#undef WEXO_PROFILE_ROLLOUT_ORDER
#undef WEXO_PROFILE_WITH_ROLLOUT_SELECT
  // A selector that reads as a UUID is only ever an id, never a slug.
  std::vector<ProfileWithRollout> rows;
  if (auto parsed = Uuid::parse(profile_selector)) {
    WEXO_CO_TRY(rows, co_await fetch_all<ProfileWithRollout>(pool(), by_id, *parsed, project_id));
  } else {
    WEXO_CO_TRY(rows, co_await fetch_all<ProfileWithRollout>(pool(), by_slug, project_id, profile_selector));
  }
  if (rows.empty()) co_return unexpected(ApiError::not_found());
  co_return version_choices(rows);
}

Awaitable<Result<ResolvedProfileCapabilityRow, ApiError>> Database::resolve_profile_version_capability(
    const Uuid& profile_id, const Uuid& version_id, const std::string& capability_kind) const {
  // Capabilities of one creation can share created_at (in PostgreSQL always): the id completes the
  // order, so a version always resolves to the same capability.
  static constexpr sql::Statement resolved = sql::Statement::both(
      "SELECT profile.id AS profile_id, profile.slug AS profile_slug, profile.name AS profile_name, "
      "version.id AS profile_version_id, version.version_number, capability.id AS capability_id, "
      "capability.kind AS capability_kind, capability.provider_type, capability.provider_key, capability.resource_id, "
      "capability.config AS capability_config, version.persona, version.runtime, version.presentation, "
      "version.source "
      "FROM agent_profiles AS profile "
      "JOIN agent_profile_versions AS version ON version.id = $2 AND version.profile_id = profile.id "
      "AND version.archived_at IS NULL "
      "JOIN agent_profile_capabilities AS capability ON capability.profile_version_id = version.id "
      "AND capability.kind = $3 "
      "WHERE profile.id = $1 ORDER BY capability.created_at ASC, capability.id ASC LIMIT 1");
  co_return co_await fetch_one<ResolvedProfileCapabilityRow>(pool(), resolved, profile_id, version_id, capability_kind);
}

Awaitable<Result<ResolvedProfileCapabilityRow, ApiError>> Database::resolve_invocation_profile(
    const Uuid& project_id, const std::string& profile_selector, const std::optional<Uuid>& pinned_version_id,
    const std::string& capability_kind, const std::optional<std::string>& caller_id) const {
  WEXO_CO_TRY(const ProfileVersionChoices choices,
              co_await find_invocation_profile_versions(project_id, profile_selector));
  // A pinned version is joined to this profile by the final query: one of another profile, or an
  // archived one, resolves to nothing there.
  const std::optional<Uuid> version_id =
      pinned_version_id ? pinned_version_id : choose_profile_version(choices, caller_id);
  if (!version_id) co_return unexpected(ApiError::not_found());
  co_return co_await resolve_profile_version_capability(choices.profile_id, *version_id, capability_kind);
}

Awaitable<Result<std::vector<ResolvedProfileCapabilityRow>, ApiError>> Database::resolve_app_invocation_profiles(
    const Uuid& project_id, const std::string& capability_kind, const std::optional<std::string>& caller_id) const {
  // resolve_invocation_profile's two statements for every profile of the App at once: the rollout
  // rows grouped by profile, and the capabilities of the kind of every version a profile could
  // choose (its active version and its rollout versions), in the order that picks the first.
  static constexpr sql::Statement rollouts = sql::Statement::both(
      "SELECT profile.id, profile.active_version_id, rollout.profile_version_id, rollout.weight_bps "
      "FROM agent_profiles AS profile LEFT JOIN agent_profile_rollouts AS rollout ON rollout.profile_id = profile.id "
      "WHERE profile.project_id = $1 AND profile.archived_at IS NULL "
      "ORDER BY profile.id ASC, rollout.weight_bps DESC, rollout.created_at ASC, rollout.profile_version_id ASC");
  static constexpr sql::Statement capabilities = sql::Statement::both(
      "SELECT profile.id AS profile_id, profile.slug AS profile_slug, profile.name AS profile_name, "
      "version.id AS profile_version_id, version.version_number, capability.id AS capability_id, "
      "capability.kind AS capability_kind, capability.provider_type, capability.provider_key, capability.resource_id, "
      "capability.config AS capability_config, version.persona, version.runtime, version.presentation, "
      "version.source "
      "FROM agent_profiles AS profile "
      "JOIN agent_profile_versions AS version ON version.profile_id = profile.id AND version.archived_at IS NULL "
      "AND (version.id = profile.active_version_id OR EXISTS (SELECT 1 FROM agent_profile_rollouts AS rollout "
      "WHERE rollout.profile_id = profile.id AND rollout.profile_version_id = version.id)) "
      "JOIN agent_profile_capabilities AS capability ON capability.profile_version_id = version.id "
      "AND capability.kind = $2 "
      "WHERE profile.project_id = $1 AND profile.archived_at IS NULL "
      "ORDER BY capability.created_at ASC, capability.id ASC");
  WEXO_CO_TRY(const std::vector<ProfileWithRollout> rows,
              co_await fetch_all<ProfileWithRollout>(pool(), rollouts, project_id));
  WEXO_CO_TRY(std::vector<ResolvedProfileCapabilityRow> candidates,
              co_await fetch_all<ResolvedProfileCapabilityRow>(pool(), capabilities, project_id, capability_kind));
  // The first capability of each version is the one a resolution of that version gives.
  std::unordered_map<Uuid, std::size_t> first_of_version;
  for (std::size_t i = 0; i < candidates.size(); ++i) first_of_version.try_emplace(candidates[i].profile_version_id, i);

  std::vector<ResolvedProfileCapabilityRow> resolved;
  for (std::size_t begin = 0; begin < rows.size();) {
    std::size_t end = begin + 1;
    while (end < rows.size() && std::get<0>(rows[end]) == std::get<0>(rows[begin])) ++end;
    const std::span<const ProfileWithRollout> profile_rows(rows.data() + begin, end - begin);
    begin = end;
    const std::optional<Uuid> version_id = choose_profile_version(version_choices(profile_rows), caller_id);
    if (!version_id) continue;
    // The version must be this profile's own, as the single resolution's join requires.
    const auto found = first_of_version.find(*version_id);
    if (found == first_of_version.end() || candidates[found->second].profile_id != std::get<0>(profile_rows.front())) {
      continue;
    }
    resolved.push_back(std::move(candidates[found->second]));
  }
  co_return resolved;
}

}  // namespace wexo::server::db
