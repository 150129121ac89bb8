// Database::list_profile_agent_refs and Database::list_archived_agents: what an App's profiles already
// serve, and the archived ones it can restore, for its list of agent candidates.
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

// A JSON member as text in SQLite, as PostgreSQL's ->> gives it: json_extract alone gives numbers as
// numbers, which would not read as text.
#define WEXO_SQLITE_MEMBER_TEXT(document, member) "CAST(json_extract(" document ", '$." member "') AS TEXT)"
// The oldest capability of the version (lowest id among equals), one column of it.
#define WEXO_SQLITE_FIRST_CAPABILITY(column)                                \
  "(SELECT " column                                                         \
  " FROM agent_profile_capabilities WHERE profile_version_id = version.id " \
  "ORDER BY created_at ASC, id ASC LIMIT 1)"

namespace wexo::server::db {

// The provider key and resource id pairs that the App's unarchived profiles serve through their
// active version. The inner joins drop a profile that has no active version or whose active
// version has no capability. Older versions of a profile do not count. A capability without its
// own resource_id takes the resourceId of its version's source, and a pair that has neither is
// left out.
Awaitable<Result<std::vector<ProfileAgentRef>, ApiError>> Database::list_profile_agent_refs(Uuid project_id) const {
  // The COALESCE stands in WHERE as well because the name resource_id there would not mean the
  // selected value; both copies must stay alike, in both dialects. DISTINCT works on the result:
  // capabilities ('p', NULL) and ('p', 'r1') of a version whose source has resourceId 'r1' give
  // the single pair ('p', 'r1').
  static constexpr sql::Statement q{
      .sqlite = "SELECT DISTINCT capability.provider_key AS provider_key, "
                "COALESCE(capability.resource_id, " WEXO_SQLITE_MEMBER_TEXT("version.source", "resourceId") ") "
                "AS resource_id FROM agent_profiles AS profile "
                "JOIN agent_profile_versions AS version ON version.id = profile.active_version_id "
                "JOIN agent_profile_capabilities AS capability ON capability.profile_version_id = version.id "
                "WHERE profile.project_id = $1 AND profile.archived_at IS NULL "
                "AND COALESCE(capability.resource_id, " WEXO_SQLITE_MEMBER_TEXT("version.source", "resourceId") ") "
                "IS NOT NULL",
      .postgres = "SELECT DISTINCT capability.provider_key AS provider_key, "
                  "COALESCE(capability.resource_id, version.source->>'resourceId') AS resource_id "
                  "FROM agent_profiles AS profile "
                  "JOIN agent_profile_versions AS version ON version.id = profile.active_version_id "
                  "JOIN agent_profile_capabilities AS capability ON capability.profile_version_id = version.id "
                  "WHERE profile.project_id = $1 AND profile.archived_at IS NULL "
                  "AND COALESCE(capability.resource_id, version.source->>'resourceId') IS NOT NULL"};
  co_return co_await fetch_all<ProfileAgentRef>(pool(), q, project_id);
}

// The left joins keep an archived profile that has no binding or no active version, and the
// COALESCE chains fill the gaps. A profile without a binding or capability, whose version source
// holds just resourceId 'r1', comes out with gateway_id '', agent_id 'r1', provider_key '' and
// provider_type 'custom'; with no resourceId either, its slug is the agent_id.
Awaitable<Result<std::vector<ArchivedAgentRow>, ApiError>> Database::list_archived_agents(Uuid project_id) const {
  // NULLIF treats an empty providerKey in the binding's config as missing, so the chain goes on to
  // the capability. SQLite has no LATERAL join, so it runs one subquery per column; the id in
  // their ORDER BY breaks ties, so both pick the same capability. Each column follows its own
  // chain: the key can come from the capability while the type comes from the binding.
  static constexpr sql::Statement q{
      .sqlite =
          "SELECT profile.id AS profile_id, profile.name AS name, COALESCE(binding.gateway_id, '') AS gateway_id, "
          "COALESCE(binding.agent_id, " WEXO_SQLITE_MEMBER_TEXT("version.source", "resourceId") ", profile.slug) "
          "AS agent_id, "
          "COALESCE(NULLIF(" WEXO_SQLITE_MEMBER_TEXT("binding.config", "providerKey") ", ''), "
          WEXO_SQLITE_FIRST_CAPABILITY("provider_key") ", " WEXO_SQLITE_MEMBER_TEXT("version.source", "providerKey")
          ", '') AS provider_key, "
          "COALESCE(binding.provider, " WEXO_SQLITE_FIRST_CAPABILITY("provider_type") ", "
          WEXO_SQLITE_MEMBER_TEXT("version.source", "type") ", 'custom') AS provider_type "
          "FROM agent_profiles AS profile "
          "LEFT JOIN agent_bindings AS binding ON binding.profile_id = profile.id "
          "LEFT JOIN agent_profile_versions AS version ON version.id = profile.active_version_id "
          "WHERE profile.project_id = $1 AND profile.archived_at IS NOT NULL "
          "ORDER BY profile.updated_at DESC, profile.name ASC",
      .postgres =
          "SELECT profile.id AS profile_id, profile.name AS name, COALESCE(binding.gateway_id, '') AS gateway_id, "
          "COALESCE(binding.agent_id, version.source->>'resourceId', profile.slug) AS agent_id, "
          "COALESCE(NULLIF(binding.config->>'providerKey', ''), capability.provider_key, "
          "version.source->>'providerKey', '') AS provider_key, "
          "COALESCE(binding.provider, capability.provider_type, version.source->>'type', 'custom') AS provider_type "
          "FROM agent_profiles AS profile "
          "LEFT JOIN agent_bindings AS binding ON binding.profile_id = profile.id "
          "LEFT JOIN agent_profile_versions AS version ON version.id = profile.active_version_id "
          "LEFT JOIN LATERAL (SELECT provider_key, provider_type FROM agent_profile_capabilities "
          "WHERE profile_version_id = version.id ORDER BY created_at ASC, id ASC LIMIT 1) AS capability ON TRUE "
          "WHERE profile.project_id = $1 AND profile.archived_at IS NOT NULL "
          "ORDER BY profile.updated_at DESC, profile.name ASC"};
  // An App without archived profiles and an id that belongs to no App select the same thing, no
  // rows, so the caller cannot tell them apart here.
  co_return co_await fetch_all<ArchivedAgentRow>(pool(), q, project_id);
}

}  // namespace wexo::server::db

#undef WEXO_SQLITE_MEMBER_TEXT
#undef WEXO_SQLITE_FIRST_CAPABILITY
