// Database::create_profile_version: store the next version of a profile with its capabilities in one
// transaction, and make it the active version with the whole rollout when the profile has none.
#include "server/db/database.hpp"
#include "server/db/profile_content.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/profile_version_writes.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

// Writes the version, its capabilities and, for a profile without an active version, the activation
// and its rollout row. Returns the new version's id.
Awaitable<Result<Uuid, ApiError>> insert_profile_version(sql::Transaction& tx, const Uuid& profile_id,
                                                         const NewProfileVersion& version,
                                                         const std::string& content_hash) {
  // PostgreSQL locks the profile row, so creations for one profile read the next number in turn;
  // SQLite's BEGIN IMMEDIATE already holds the database's write lock.
  static constexpr sql::Statement read_active{
      .sqlite = "SELECT active_version_id FROM agent_profiles WHERE id = $1",
      .postgres = "SELECT active_version_id FROM agent_profiles WHERE id = $1 FOR UPDATE"};
  static constexpr sql::Statement next_number = sql::Statement::both(
      "SELECT COALESCE(MAX(version_number), 0) + 1 FROM agent_profile_versions WHERE profile_id = $1");
  static constexpr sql::Statement insert_version = sql::Statement::both(
      "INSERT INTO agent_profile_versions (id, profile_id, version_number, persona, runtime, presentation, source, "
      "content_hash, change_summary) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
      true);
  static constexpr sql::Statement activate{
      .sqlite =
          "UPDATE agent_profiles SET active_version_id = $2, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
      .postgres = "UPDATE agent_profiles SET active_version_id = $2, updated_at = NOW() WHERE id = $1"};
  static constexpr sql::Statement first_rollout = sql::Statement::both(
      "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, 10000)");

  WEXO_CO_TRY(auto active, co_await fetch_optional<std::optional<Uuid>>(tx, read_active, profile_id));
  if (!active) co_return unexpected(ApiError::not_found());
  WEXO_CO_TRY(std::int32_t number, co_await fetch_one<std::int32_t>(tx, next_number, profile_id));

  const Uuid version_id = Uuid::new_v4();
  WEXO_CO_CHECK(co_await execute(tx, insert_version, version_id, profile_id, number, version.persona, version.runtime,
                                 version.presentation, version.source, content_hash, version.change_summary));
  WEXO_CO_CHECK(co_await insert_version_capabilities(tx, version_id, version.capabilities));
  if (!*active) {
    WEXO_CO_CHECK(co_await execute(tx, activate, profile_id, version_id));
    WEXO_CO_CHECK(co_await execute(tx, first_rollout, profile_id, version_id));
  }
  co_return version_id;
}

}  // namespace

sql::Awaitable<Result<void, ApiError>> insert_version_capabilities(
    sql::Executor& on, const Uuid& version_id, const std::vector<ProfileCapabilityDraft>& capabilities) {
  static constexpr sql::Statement insert_capability = sql::Statement::both(
      "INSERT INTO agent_profile_capabilities (id, profile_version_id, kind, provider_type, provider_key, "
      "resource_id, config, input_schema, output_schema) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
      true);
  for (const ProfileCapabilityDraft& capability : capabilities) {
    WEXO_CO_CHECK(co_await execute(on, insert_capability, Uuid::new_v4(), version_id, capability.kind,
                                   capability.provider_type, capability.provider_key, capability.resource_id,
                                   capability.config, capability.input_schema, capability.output_schema));
  }
  co_return Result<void, ApiError>();
}

Awaitable<Result<ProfileVersionRow, ApiError>> Database::create_profile_version(
    const Uuid& profile_id, const NewProfileVersion& version) const {
  // The hash is written before a connection is taken, so no lock waits on it.
  WEXO_CO_TRY(std::string content_hash,
              profile_version_content_hash(version.persona, version.runtime, version.presentation, version.source,
                                           version.capabilities));
  WEXO_CO_TRY(Uuid version_id, co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<Uuid, ApiError>> {
                co_return co_await insert_profile_version(tx, profile_id, version, content_hash);
              }));
  co_return co_await get_profile_version(profile_id, version_id);
}

}  // namespace wexo::server::db
