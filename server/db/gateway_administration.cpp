// The writes of the gateway administration routes: revoking an authorization, giving an App its
// owner, recording an apply acknowledgement, and creating and revoking runtime distributions.
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Each method here runs one statement on the pool, so its effect is whole without a transaction
// around it. The revocations mark a row as revoked instead of deleting it and can be repeated: a
// gateway revoked at 10:00 and again at 11:00 keeps revoked_at at 10:00, while its updated_at
// moves to 11:00. The apply acknowledgement is an upsert that returns no row; the other writes
// return the row as it stands afterwards.
Awaitable<Result<GatewayAuthorizationRow, ApiError>> Database::revoke_gateway_authorization(
    std::string gateway_id) const {
  // Clearing the previous hash and its expiry ends the grace period that rotate_gateway_credential
  // may have opened. The current token_hash stays in the row, so status is what records that it no
  // longer counts. A later rotation sets the row back to active.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_gateway_authorizations SET status = 'revoked', "
          "revoked_at = COALESCE(revoked_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), "
          "previous_token_hash = NULL, previous_token_expires_at = NULL, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE gateway_id = $1 "
          "RETURNING " WEXO_GATEWAY_AUTHORIZATION_COLUMNS,
      .postgres =
          "UPDATE agent_gateway_authorizations SET status = 'revoked', revoked_at = COALESCE(revoked_at, NOW()), "
          "previous_token_hash = NULL, previous_token_expires_at = NULL, updated_at = NOW() "
          "WHERE gateway_id = $1 RETURNING " WEXO_GATEWAY_AUTHORIZATION_COLUMNS};
  co_return co_await fetch_one<GatewayAuthorizationRow>(pool(), q, gateway_id);
}

// Replaces whatever owner the App has, without looking at the old one; assign_gateway_owner, by
// contrast, leaves a gateway that belongs to someone else unchanged.
Awaitable<Result<ProjectRow, ApiError>> Database::set_project_owner(Uuid project_id, std::string owner) const {
  // The time in the form every other write uses, so text order stays time order.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE projects SET owner_user_id = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE id = $1 RETURNING " WEXO_PROJECT_COLUMNS,
      .postgres =
          "UPDATE projects SET owner_user_id = $2, updated_at = NOW() WHERE id = $1 "
          "RETURNING " WEXO_PROJECT_COLUMNS};
  co_return co_await fetch_one<ProjectRow>(pool(), q, project_id, owner);
}

// Keeps one row per deployment and gateway, holding the last acknowledgement to arrive and no
// history. Versions are not compared: 5 followed by 4 leaves 4.
Awaitable<Result<void, ApiError>> Database::record_deployment_apply_state(Uuid deployment_id, std::string gateway_id,
                                                                          std::int64_t release_version,
                                                                          std::string content_hash) const {
  // The conflict target needs a unique key over exactly these two columns. On a conflict, excluded
  // holds the values the INSERT tried to write, so applied_at takes this call's time from there
  // and the clock expression stands only once per dialect.
  static constexpr sql::Statement q{
      .sqlite =
          "INSERT INTO runtime_deployment_apply_states (deployment_id, gateway_id, release_version, "
          "content_hash, applied_at) VALUES ($1, $2, $3, $4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
          "ON CONFLICT (deployment_id, gateway_id) DO UPDATE SET release_version = excluded.release_version, "
          "content_hash = excluded.content_hash, applied_at = excluded.applied_at",
      .postgres =
          "INSERT INTO runtime_deployment_apply_states (deployment_id, gateway_id, release_version, "
          "content_hash, applied_at) VALUES ($1, $2, $3, $4, NOW()) "
          "ON CONFLICT (deployment_id, gateway_id) DO UPDATE SET release_version = EXCLUDED.release_version, "
          "content_hash = EXCLUDED.content_hash, applied_at = EXCLUDED.applied_at"};
  WEXO_CO_CHECK(co_await execute(pool(), q, deployment_id, gateway_id, release_version, content_hash));
  co_return Result<void, ApiError>{};
}

Awaitable<Result<RuntimeDistributionRow, ApiError>> Database::create_runtime_distribution(
    NewRuntimeDistribution distribution) const {
  // The status column is not listed, so a new distribution gets it from the table's default;
  // revoke_runtime_distribution is what changes it here.
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, max_gateways) "
      "VALUES ($1, $2, $3, $4, $5, $6) RETURNING " WEXO_RUNTIME_DISTRIBUTION_COLUMNS,
      true);
  co_return co_await fetch_one<RuntimeDistributionRow>(pool(), q, distribution.id, distribution.project_id,
                                                       distribution.deployment_id, distribution.name,
                                                       distribution.public_id, distribution.max_gateways);
}

Awaitable<Result<RuntimeDistributionRow, ApiError>> Database::revoke_runtime_distribution(Uuid project_id,
                                                                                          Uuid distribution_id) const {
  // The project is part of the condition, so a distribution id that belongs to another App matches
  // no row and nothing is written. Status is not tested, which lets a second revocation still
  // return the row.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE runtime_distributions SET status = 'revoked', "
          "revoked_at = COALESCE(revoked_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
          "WHERE id = $1 AND project_id = $2 RETURNING " WEXO_RUNTIME_DISTRIBUTION_COLUMNS,
      .postgres =
          "UPDATE runtime_distributions SET status = 'revoked', revoked_at = COALESCE(revoked_at, NOW()) "
          "WHERE id = $1 AND project_id = $2 RETURNING " WEXO_RUNTIME_DISTRIBUTION_COLUMNS};
  // The binds run in the opposite order to the parameters: $1 is the distribution and $2 the
  // project. Both are Uuid, so the compiler would not notice a swap.
  co_return co_await fetch_one<RuntimeDistributionRow>(pool(), q, distribution_id, project_id);
}

}  // namespace wexo::server::db
