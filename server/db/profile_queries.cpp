// Database methods that read and write agent profiles, their versions and capabilities.
#include <algorithm>

#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

// The nine profile columns and the eleven version columns, in the order the rows declare them.
#define WEXO_PROFILE_COLUMNS \
  "id, project_id, slug, name, description, active_version_id, archived_at, created_at, updated_at"
#define WEXO_VERSION_COLUMNS                                                                               \
  "id, profile_id, version_number, persona, runtime, presentation, source, content_hash, change_summary, " \
  "archived_at, created_at"

namespace wexo::server::db {

// Finds a profile in any project, archived or not; a caller that must respect either limit uses
// get_project_profile.
Awaitable<Result<AgentProfileRow, ApiError>> Database::get_profile(const Uuid& profile_id) const {
  static constexpr sql::Statement q =
      sql::Statement::both("SELECT " WEXO_PROFILE_COLUMNS " FROM agent_profiles WHERE id = $1");
  co_return co_await fetch_one<AgentProfileRow>(pool(), q, profile_id);
}

// An unknown id, a profile of another project and an archived one all end in the same not-found
// error, so the answer does not reveal which it was.
Awaitable<Result<AgentProfileRow, ApiError>> Database::get_project_profile(const Uuid& project_id,
                                                                           const Uuid& profile_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PROFILE_COLUMNS " FROM agent_profiles WHERE id = $1 AND project_id = $2 AND archived_at IS NULL");
  co_return co_await fetch_one<AgentProfileRow>(pool(), q, profile_id, project_id);
}

// The insert leaves active_version_id to the column's default. While that field is null,
// list_profiles_with_active_version skips the profile.
Awaitable<Result<AgentProfileRow, ApiError>> Database::create_profile(
    const Uuid& id, const Uuid& project_id, const std::string& slug, const std::string& name,
    const std::optional<std::string>& description) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_profiles (id, project_id, slug, name, description) VALUES ($1, $2, $3, $4, $5) "
      "RETURNING " WEXO_PROFILE_COLUMNS,
      true);
  // Kept as a Result, without WEXO_CO_TRY, because the error's kind must be looked at before it is
  // returned; errors of other kinds pass through unchanged.
  auto row = co_await fetch_one<AgentProfileRow>(pool(), q, id, project_id, slug, name, description);
  // An insert that returns no row is a database failure, not a missing resource.
  if (!row && row.error().kind() == ApiError::Kind::NotFound) {
    co_return unexpected(ApiError::database(sql::SqlError::make(sql::ErrorKind::row_not_found, "no rows returned")));
  }
  co_return row;
}

// A null slug or name keeps the stored value. Description may itself be null, so it needs the
// flag: description_given true with a null description clears it, while false keeps the stored
// text and ignores the argument. Archived profiles are updated too, the project is not checked,
// and updated_at moves even when nothing else changes.
Awaitable<Result<AgentProfileRow, ApiError>> Database::update_profile(
    const Uuid& profile_id, const std::optional<std::string>& slug, const std::optional<std::string>& name,
    bool description_given, const std::optional<std::string>& description) const {
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_profiles SET slug = COALESCE($2, slug), name = COALESCE($3, name), "
          "description = CASE WHEN $4 THEN $5 ELSE description END, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1 RETURNING " WEXO_PROFILE_COLUMNS,
      .postgres =
          "UPDATE agent_profiles SET slug = COALESCE($2, slug), name = COALESCE($3, name), "
          "description = CASE WHEN $4 THEN $5 ELSE description END, "
          "updated_at = NOW() WHERE id = $1 RETURNING " WEXO_PROFILE_COLUMNS,
      .maps_constraints = true};
  co_return co_await fetch_one<AgentProfileRow>(pool(), q, profile_id, slug, name, description_given, description);
}

// Matching on both ids means a version of another profile is not found. Archived versions are
// returned. The version id binds to $1 although it is the second parameter.
Awaitable<Result<ProfileVersionRow, ApiError>> Database::get_profile_version(const Uuid& profile_id,
                                                                             const Uuid& version_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_VERSION_COLUMNS " FROM agent_profile_versions WHERE id = $1 AND profile_id = $2");
  co_return co_await fetch_one<ProfileVersionRow>(pool(), q, version_id, profile_id);
}

// The order equals the one find_invocation_profile_versions reads, so the rows appear as
// choose_rollout_row walks them. With weights 7000 and 3000, buckets 0 to 6999 fall to the first
// row and 7000 to 9999 to the second.
Awaitable<Result<std::vector<ProfileRolloutRow>, ApiError>> Database::list_profile_rollouts(
    const Uuid& profile_id) const {
  // Rows written by one replacement share created_at; the version id completes the order so that
  // the walk over a caller's bucket is the same on every request.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT profile_id, profile_version_id, weight_bps, created_at, updated_at FROM agent_profile_rollouts "
      "WHERE profile_id = $1 ORDER BY weight_bps DESC, created_at ASC, profile_version_id ASC");
  co_return co_await fetch_all<ProfileRolloutRow>(pool(), q, profile_id);
}

Awaitable<Result<std::vector<AgentProfileRow>, ApiError>> Database::list_profiles(const Uuid& project_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PROFILE_COLUMNS
      " FROM agent_profiles WHERE project_id = $1 AND archived_at IS NULL ORDER BY created_at ASC");
  co_return co_await fetch_all<AgentProfileRow>(pool(), q, project_id);
}

// Spans all projects and takes no project id, so limiting what a user may see is left to the
// caller.
Awaitable<Result<std::vector<AgentProfileRow>, ApiError>> Database::list_all_profiles() const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_PROFILE_COLUMNS " FROM agent_profiles WHERE archived_at IS NULL ORDER BY created_at ASC");
  co_return co_await fetch_all<AgentProfileRow>(pool(), q);
}

// Highest version number first, with archived versions included.
Awaitable<Result<std::vector<ProfileVersionRow>, ApiError>> Database::list_profile_versions(Uuid profile_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_VERSION_COLUMNS " FROM agent_profile_versions WHERE profile_id = $1 ORDER BY version_number DESC");
  co_return co_await fetch_all<ProfileVersionRow>(pool(), q, profile_id);
}

// Returns the capabilities of all versions of the profile, grouped in the same version order as
// list_profile_versions, so a caller can walk the two lists side by side. A version without
// capabilities has no rows here. Columns carry the table alias because both joined tables have id
// and created_at.
Awaitable<Result<std::vector<ProfileCapabilityRow>, ApiError>> Database::list_profile_capabilities(
    Uuid profile_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT capability.id, capability.profile_version_id, capability.kind, capability.provider_type, "
      "capability.provider_key, capability.resource_id, capability.config, capability.input_schema, "
      "capability.output_schema, capability.created_at FROM agent_profile_capabilities AS capability "
      "JOIN agent_profile_versions AS version ON version.id = capability.profile_version_id "
      "WHERE version.profile_id = $1 ORDER BY version.version_number DESC, capability.created_at ASC, capability.id ASC");
  co_return co_await fetch_all<ProfileCapabilityRow>(pool(), q, profile_id);
}

// The id settles ties in created_at. For a given kind, the first row here is the capability that
// resolve_profile_version_capability picks, since it sorts the same way.
Awaitable<Result<std::vector<ProfileCapabilityRow>, ApiError>> Database::list_version_capabilities(
    const Uuid& version_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT id, profile_version_id, kind, provider_type, provider_key, resource_id, config, input_schema, "
      "output_schema, created_at FROM agent_profile_capabilities WHERE profile_version_id = $1 "
      "ORDER BY created_at ASC, id ASC");
  co_return co_await fetch_all<ProfileCapabilityRow>(pool(), q, version_id);
}

// Runs one statement for the profiles and two more for each profile kept, so 10 kept profiles take
// 21 statements. They do not share a transaction, so a change made meanwhile can show in later
// ones. Any failure, including an active version that is not found, ends the call with that error
// instead of a partial list.
Awaitable<Result<std::vector<ActiveProfileSummary>, ApiError>> Database::list_profiles_with_active_version(
    const Uuid& project_id, const std::optional<std::vector<Uuid>>& profile_filter) const {
  std::vector<ActiveProfileSummary> summaries;
  // No filter means every profile, while an empty filter means none; the latter is answered
  // without touching the database.
  if (profile_filter && profile_filter->empty()) co_return summaries;
  WEXO_CO_TRY(std::vector<AgentProfileRow> profiles, co_await list_profiles(project_id));
  for (AgentProfileRow& profile : profiles) {
    // The filter only narrows the project's unarchived profiles: an id that is archived, unknown
    // or from another project is ignored without an error.
    if (profile_filter &&
        std::find(profile_filter->begin(), profile_filter->end(), profile.id) == profile_filter->end()) {
      continue;
    }
    // Without an active version there is no version number or presentation to report. This check
    // also guards the dereference below.
    if (!profile.active_version_id) continue;
    WEXO_CO_TRY(ProfileVersionRow version, co_await get_profile_version(profile.id, *profile.active_version_id));
    WEXO_CO_TRY(std::vector<ProfileCapabilityRow> capabilities, co_await list_version_capabilities(version.id));
    std::vector<std::string> kinds;
    for (ProfileCapabilityRow& capability : capabilities) {
      // Keeps one entry per kind. The string is moved only when it is first seen, and the
      // capability is not read again afterwards. Kinds "tool", "chat", "tool" leave "tool",
      // "chat", which the sort turns into "chat", "tool".
      if (std::find(kinds.begin(), kinds.end(), capability.kind) == kinds.end())
        kinds.push_back(std::move(capability.kind));
    }
    std::sort(kinds.begin(), kinds.end());
    // The profile and version are moved from here, so nothing may read them later in the loop
    // body.
    summaries.push_back(ActiveProfileSummary{std::move(profile.id), std::move(profile.slug), std::move(profile.name),
                                             std::move(profile.description), version.version_number,
                                             std::move(version.presentation), std::move(kinds)});
  }
  // Replaces the creation order that list_profiles gave with slug order, compared byte by byte.
  std::sort(summaries.begin(), summaries.end(),
            [](const ActiveProfileSummary& a, const ActiveProfileSummary& b) { return a.slug < b.slug; });
  co_return summaries;
}

}  // namespace wexo::server::db

#undef WEXO_PROFILE_COLUMNS
#undef WEXO_VERSION_COLUMNS
