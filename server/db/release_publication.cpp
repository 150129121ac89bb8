// Moving an App's primary deployment to a release in one transaction: after a provider change, and
// with a profile's rollout when a profile version goes live.
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/release_rows.hpp"

namespace wexo::server::db {

namespace {

// Stores the change's release unless it is stored already. A taken version or content hash is
// Conflict, an App gone meanwhile Invalid.
Awaitable<Result<void, ApiError>> store_release(sql::Transaction& tx, const PrimaryReleaseChange& change) {
  static constexpr sql::Statement insert = sql::Statement::both(
      "INSERT INTO project_runtime_releases (id, project_id, version, content_hash, manifest, created_by) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      true);
  // A stored release needs no insert, and the callers read only `version`, `project_id` and
  // `deployment_id` of the change afterwards.
  if (change.stored) co_return Result<void, ApiError>{};
  // Left empty, so `created_by` is null on a release stored here.
  const std::optional<std::string> publisher;
  // Running on `tx` rather than the pool keeps the new release and the activation that follows in
  // one transaction.
  WEXO_CO_TRY(const std::int64_t inserted, co_await execute(tx, insert, change.id, change.project_id, change.version,
                                                            change.content_hash, change.manifest, publisher));
  (void)inserted;
  co_return Result<void, ApiError>{};
}

}  // namespace

// Stores the release first, then points the deployment at its version. Success therefore means
// that both steps went through, and an error from the first step returns before the deployment is
// touched.
Awaitable<Result<void, ApiError>> Database::publish_primary_runtime_release(const PrimaryReleaseChange& change) const {
  // The WHERE clause carries the preconditions. A deployment of another App, one that is not
  // primary, or one with configuration sync off matches no row, which the database reports as a
  // count of 0 and not as an error.
  static constexpr sql::Statement activate{
      .sqlite =
          "UPDATE runtime_deployments SET active_release_version = $2, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE id = $1 AND project_id = $3 AND is_primary AND config_sync_enabled",
      .postgres =
          "UPDATE runtime_deployments SET active_release_version = $2, updated_at = NOW() "
          "WHERE id = $1 AND project_id = $3 AND is_primary AND config_sync_enabled"};
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    WEXO_CO_CHECK(co_await store_release(tx, change));
    WEXO_CO_TRY(const std::int64_t updated,
                co_await execute(tx, activate, change.deployment_id, change.version, change.project_id));
    // With sync switched off, for example, `updated` is 0 and the caller gets Conflict even though
    // the release insert before it succeeded.
    if (updated != 1) {
      co_return unexpected(ApiError::conflict("primary deployment must enable runtime configuration sync"));
    }
    co_return Result<void, ApiError>{};
  });
}

// Unlike publish_primary_runtime_release, this does not require `config_sync_enabled` on the
// deployment. The rollout, the profile's active version and the deployment's release change in the
// same transaction.
Awaitable<Result<void, ApiError>> Database::make_profile_version_live(const PrimaryReleaseChange& change,
                                                                      const Uuid& profile_id,
                                                                      const Uuid& version_id) const {
  // Must run before the rollout insert: it clears the profile's earlier rows, so the version going
  // live ends up as the only one with a weight.
  static constexpr sql::Statement reset =
      sql::Statement::both("DELETE FROM agent_profile_rollouts WHERE profile_id = $1");
  static constexpr sql::Statement rollout = sql::Statement::both(
      "INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps) VALUES ($1, $2, 10000)");
  // An archived profile matches no row here, so its count of 0 is what stops it from going live.
  static constexpr sql::Statement profile{
      .sqlite =
          "UPDATE agent_profiles SET active_version_id = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE id = $1 AND archived_at IS NULL",
      .postgres =
          "UPDATE agent_profiles SET active_version_id = $2, updated_at = NOW() "
          "WHERE id = $1 AND archived_at IS NULL"};
  static constexpr sql::Statement deployment{
      .sqlite =
          "UPDATE runtime_deployments SET active_release_version = $2, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1 AND project_id = $3 AND is_primary",
      .postgres =
          "UPDATE runtime_deployments SET active_release_version = $2, updated_at = NOW() "
          "WHERE id = $1 AND project_id = $3 AND is_primary"};
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    WEXO_CO_CHECK(co_await store_release(tx, change));
    WEXO_CO_TRY(const std::int64_t removed, co_await execute(tx, reset, profile_id));
    (void)removed;
    WEXO_CO_TRY(const std::int64_t inserted, co_await execute(tx, rollout, profile_id, version_id));
    (void)inserted;
    WEXO_CO_TRY(const std::int64_t profiles, co_await execute(tx, profile, profile_id, version_id));
    WEXO_CO_TRY(const std::int64_t deployments,
                co_await execute(tx, deployment, change.deployment_id, change.version, change.project_id));
    // Both counts are looked at together, after both updates. An archived profile with a valid
    // deployment gives 0 and 1, which is Conflict, and so does a live profile whose deployment is
    // not primary (1 and 0).
    if (profiles != 1 || deployments != 1) {
      co_return unexpected(ApiError::conflict("profile and primary deployment could not be activated together"));
    }
    co_return Result<void, ApiError>{};
  });
}

}  // namespace wexo::server::db
