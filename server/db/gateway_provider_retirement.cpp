// The rows a gateway's provider sync reads and retires: Database::provider_connection_exists and
// Database::retire_unscoped_gateway_provider.
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

// A binding that a discovery import made under the unscoped key $2, whose profile belongs to the App
// $1 and has a managed active version. `archived` narrows the profile (archived or not).
#define WEXO_UNSCOPED_DISCOVERY_BINDING(archived, managed)                                           \
  "SELECT 1 FROM agent_bindings binding JOIN agent_profiles bound ON bound.id = binding.profile_id " \
  "JOIN agent_profile_versions version ON version.id = bound.active_version_id "                     \
  "WHERE bound.project_id = $1 AND bound.archived_at " archived                                      \
  " "                                                                                                \
  "AND COALESCE(NULLIF(binding.config ->> 'providerKey', ''), binding.provider) = $2 "               \
  "AND binding.config ->> 'source' LIKE '%-discovery' AND " managed
// SQLite's json_extract turns a JSON true into the integer 1, while PostgreSQL's ->> gives the
// text 'true', so each dialect needs its own test.
#define WEXO_SQLITE_MANAGED "json_extract(version.source, '$.managed') = 1"
#define WEXO_PG_MANAGED "version.source ->> 'managed' = 'true'"

// The binding query ends in an open condition, which lets the last line tie it to the profile
// being updated. Without that tie, one matching binding would archive every unarchived profile of
// the App. A binding's key is its config's 'providerKey', or its `provider` column when that is
// missing or empty: '' with provider 'x' matches $2 = 'x'.
#define WEXO_ARCHIVE_UNSCOPED(now, managed)                                                     \
  "UPDATE agent_profiles SET archived_at = " now ", updated_at = " now                          \
  " "                                                                                           \
  "WHERE project_id = $1 AND archived_at IS NULL AND EXISTS (" WEXO_UNSCOPED_DISCOVERY_BINDING( \
      "IS NULL", managed) " AND bound.id = agent_profiles.id)"

// Selects by archived profiles, so it finds the ones kArchive has just archived, and also those
// archived earlier under the same key. Only the rows in project_bindings go; the bindings and
// profiles themselves stay.
#define WEXO_DELETE_UNSCOPED_MEMBERSHIPS(managed)                                                 \
  "DELETE FROM project_bindings WHERE project_id = $1 AND binding_id IN (SELECT binding.id FROM " \
  "agent_bindings binding JOIN agent_profiles bound ON bound.id = binding.profile_id "            \
  "JOIN agent_profile_versions version ON version.id = bound.active_version_id "                  \
  "WHERE bound.project_id = $1 AND bound.archived_at IS NOT NULL "                                \
  "AND COALESCE(NULLIF(binding.config ->> 'providerKey', ''), binding.provider) = $2 "            \
  "AND binding.config ->> 'source' LIKE '%-discovery' AND " managed ")"

constexpr sql::Statement kArchive{
    .sqlite = WEXO_ARCHIVE_UNSCOPED("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')", WEXO_SQLITE_MANAGED),
    .postgres = WEXO_ARCHIVE_UNSCOPED("NOW()", WEXO_PG_MANAGED)};
constexpr sql::Statement kDeleteMemberships{.sqlite = WEXO_DELETE_UNSCOPED_MEMBERSHIPS(WEXO_SQLITE_MANAGED),
                                            .postgres = WEXO_DELETE_UNSCOPED_MEMBERSHIPS(WEXO_PG_MANAGED)};
// The unscoped connection goes unless an unarchived profile's active version still names the key, in
// its source or in one of its capabilities.
constexpr sql::Statement kDeleteConnection = sql::Statement::both(
    "DELETE FROM provider_connections WHERE project_id = $1 AND provider_key = $2 AND source_kind = 'custom' "
    "AND source_key = $2 AND config ->> 'source' = 'agent-gateway' AND NOT EXISTS (SELECT 1 FROM agent_profiles "
    "profile JOIN agent_profile_versions version ON version.id = profile.active_version_id "
    "WHERE profile.project_id = $1 AND profile.archived_at IS NULL AND (version.source ->> 'providerKey' = $2 "
    "OR EXISTS (SELECT 1 FROM agent_profile_capabilities capability "
    "WHERE capability.profile_version_id = version.id AND capability.provider_key = $2)))");

#undef WEXO_DELETE_UNSCOPED_MEMBERSHIPS
#undef WEXO_ARCHIVE_UNSCOPED
#undef WEXO_PG_MANAGED
#undef WEXO_SQLITE_MANAGED
#undef WEXO_UNSCOPED_DISCOVERY_BINDING

}  // namespace

Awaitable<Result<bool, ApiError>> Database::provider_connection_exists(const Uuid& project_id,
                                                                       const std::string& provider_key) const {
  // EXISTS yields one row either way, so an absent connection arrives as false and not as a
  // missing row.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT EXISTS (SELECT 1 FROM provider_connections WHERE project_id = $1 AND provider_key = $2)");
  co_return co_await fetch_one<bool>(pool(), q, project_id, provider_key);
}

// Both parameters are references, and a coroutine does not copy what they refer to: the caller
// must keep the two objects alive until the await has finished.
Awaitable<Result<void, ApiError>> Database::retire_unscoped_gateway_provider(const Uuid& project_id,
                                                                             const std::string& provider_key) const {
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    WEXO_CO_TRY(const std::int64_t archived, co_await execute(tx, kArchive, project_id, provider_key));
    // Nothing was archived, so the App has no live managed discovery profile under this key, and
    // its memberships and connection are left alone. A repeated call for the same key ends here,
    // since the first one archived the matches.
    if (archived == 0) co_return Result<void, ApiError>();
    // Has to follow the archiving: before it, the profiles being retired still have a null
    // `archived_at` and their memberships would be missed.
    WEXO_CO_CHECK(co_await execute(tx, kDeleteMemberships, project_id, provider_key));
    // Also depends on the archiving, because an unarchived profile whose active version names the
    // key keeps the connection. Run earlier, the profiles being retired could themselves hold it
    // back. If another live profile still uses the key, no row is deleted and the call still
    // succeeds.
    WEXO_CO_CHECK(co_await execute(tx, kDeleteConnection, project_id, provider_key));
    co_return Result<void, ApiError>();
  });
}

}  // namespace wexo::server::db
