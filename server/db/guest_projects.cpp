// Guest Apps: the `guest_projects` rows that tie an unclaimed App to the gateway it was made for,
// their expiry, their guest project key and the claim that hands them to a user.
#include "server/db/database.hpp"
#include "server/db/guest_project_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

// "Now" of each dialect, as the guest rows compare it.
#define WEXO_SQLITE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"
// These macros are string literals, so the compiler joins them into the constexpr statements
// around them. In PostgreSQL NOW() is fixed at the start of the transaction, so times written
// within one transaction are equal.
#define WEXO_PG_NOW "NOW()"

// The gateways assigned to any deployment of App $1.
using ExpiringGuest = std::tuple<Uuid, Timestamp>;
using GuestClaimant = std::tuple<Uuid, std::optional<std::string>>;

// The subquery takes $1 for the App id, so a statement that embeds it must bind the App id first
// and number its own values from $2. A gateway assigned to several deployments appears more than
// once, which does not matter inside IN.
#define WEXO_APP_GATEWAYS                                                                                 \
  "SELECT assignment.gateway_id FROM runtime_deployment_gateways AS assignment JOIN runtime_deployments " \
  "AS deployment ON deployment.id = assignment.deployment_id WHERE deployment.project_id = $1"

}  // namespace

// Deletes the App rows themselves, chosen through their guest rows. A claimed App keeps its guest
// row with claimed_at set, so it is passed over even long after expires_at. The bound is the exact
// complement of the lookups below: at the instant expires_at equals now, an App is no longer live
// and is already due for deletion. Finding nothing to delete is a success.
Awaitable<Result<void, ApiError>> Database::purge_expired_guest_projects() const {
  static constexpr sql::Statement q{
      .sqlite =
          "DELETE FROM projects WHERE id IN (SELECT project_id FROM guest_projects WHERE claimed_at IS NULL "
          "AND expires_at <= " WEXO_SQLITE_NOW ")",
      .postgres =
          "DELETE FROM projects WHERE id IN (SELECT project_id FROM guest_projects WHERE claimed_at IS NULL "
          "AND expires_at <= " WEXO_PG_NOW ")"};
  WEXO_CO_CHECK(co_await execute(pool(), q));
  co_return Result<void, ApiError>{};
}

// Reads the live guest row first and then loads the full App by its id, as two separate statements
// on the pool. An empty optional means that the gateway has no unclaimed, unexpired guest App; an
// error from either read is passed on instead.
Awaitable<Result<std::optional<GuestProject>, ApiError>> Database::find_guest_project_for_gateway(
    std::string gateway_id) const {
  static constexpr sql::Statement q{
      .sqlite =
          "SELECT project_id, expires_at FROM guest_projects WHERE gateway_id = $1 AND claimed_at IS NULL "
          "AND expires_at > " WEXO_SQLITE_NOW,
      .postgres =
          "SELECT project_id, expires_at FROM guest_projects WHERE gateway_id = $1 AND claimed_at IS NULL "
          "AND expires_at > " WEXO_PG_NOW};
  WEXO_CO_TRY(const auto row, co_await fetch_optional<ExpiringGuest>(pool(), q, gateway_id));
  if (!row) co_return std::optional<GuestProject>{};
  WEXO_CO_TRY(ProjectRecord app, co_await get_project(std::get<0>(*row)));
  co_return std::optional<GuestProject>(GuestProject{std::move(app), std::get<1>(*row)});
}

// Expired rows that have not been purged yet are left out, so the count does not depend on when
// purge_expired_guest_projects last ran.
Awaitable<Result<std::int64_t, ApiError>> Database::count_active_guest_projects() const {
  static constexpr sql::Statement q{
      .sqlite = "SELECT COUNT(*) FROM guest_projects WHERE claimed_at IS NULL AND expires_at > " WEXO_SQLITE_NOW,
      .postgres = "SELECT COUNT(*) FROM guest_projects WHERE claimed_at IS NULL AND expires_at > " WEXO_PG_NOW};
  co_return co_await fetch_one<std::int64_t>(pool(), q);
}

// Stores the digest of the claim token, not the token. claimed_by and claimed_at are not listed
// and take their column defaults; the other queries read a NULL claimed_at as unclaimed.
Awaitable<Result<void, ApiError>> Database::insert_guest_project(Uuid project_id, std::string gateway_id,
                                                                 const crypto::Sha256Digest& claim_token_hash,
                                                                 Timestamp expires_at) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO guest_projects (project_id, gateway_id, claim_token_hash, expires_at) VALUES ($1, $2, $3, $4)",
      true);
  WEXO_CO_CHECK(co_await execute(pool(), q, project_id, gateway_id, claim_token_hash, expires_at));
  co_return Result<void, ApiError>{};
}

// Replacing the digest makes the previous token useless to claim_guest_project, which finds rows
// by digest alone. A claimed or unknown App matches no row, and that is still reported as success.
// The expiry is neither checked nor extended.
Awaitable<Result<void, ApiError>> Database::set_guest_claim_token_hash(
    Uuid project_id, const crypto::Sha256Digest& claim_token_hash) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "UPDATE guest_projects SET claim_token_hash = $2 WHERE project_id = $1 AND claimed_at IS NULL", true);
  WEXO_CO_CHECK(co_await execute(pool(), q, project_id, claim_token_hash));
  co_return Result<void, ApiError>{};
}

Awaitable<Result<bool, ApiError>> Database::is_live_guest_project(Uuid project_id) const {
  static constexpr sql::Statement q{
      .sqlite =
          "SELECT 1 FROM guest_projects WHERE project_id = $1 AND claimed_at IS NULL AND expires_at > " WEXO_SQLITE_NOW,
      .postgres =
          "SELECT 1 FROM guest_projects WHERE project_id = $1 AND claimed_at IS NULL AND expires_at > " WEXO_PG_NOW};
  // The selected constant carries no meaning; only the presence of a row counts.
  WEXO_CO_TRY(const auto row, co_await fetch_optional<std::int64_t>(pool(), q, project_id));
  co_return row.has_value();
}

namespace {

// The three owner moves of a guest App's gateway records, on `tx`.
Awaitable<Result<void, ApiError>> move_guest_gateway_records(sql::Transaction& tx, const Uuid& project_id,
                                                             const std::string& owner) {
  // Authorizations with no owner at all are taken over as well, unlike the two statements below,
  // which move only rows that carry the guest owner text. Rows already owned by another user stay
  // as they are.
  static constexpr sql::Statement authorizations = sql::Statement::both(
      "UPDATE agent_gateway_authorizations SET owner_user_id = $2 WHERE gateway_id IN (" WEXO_APP_GATEWAYS
      ") AND (owner_user_id IS NULL OR owner_user_id = $3)");
  static constexpr sql::Statement credentials = sql::Statement::both(
      "UPDATE agent_gateway_credentials SET owner_user_id = $2 WHERE gateway_id IN (" WEXO_APP_GATEWAYS
      ") AND owner_user_id = $3");
  // Enrollments carry the App id themselves, so they need no detour through the deployments.
  static constexpr sql::Statement enrollments = sql::Statement::both(
      "UPDATE agent_gateway_enrollments SET owner_user_id = $2 WHERE project_id = $1 AND owner_user_id = $3");
  const std::string guest_owner = guest_owner_id(project_id);
  // The three updates bind the same values in the same order: App id, new owner, guest owner.
  // Repeating them with the same owner is harmless to rows already moved, since those no longer
  // match the guest text.
  WEXO_CO_CHECK(co_await execute(tx, authorizations, project_id, owner, guest_owner));
  WEXO_CO_CHECK(co_await execute(tx, credentials, project_id, owner, guest_owner));
  WEXO_CO_CHECK(co_await execute(tx, enrollments, project_id, owner, guest_owner));
  co_return Result<void, ApiError>{};
}

}  // namespace

// Wraps the three updates in one transaction of their own. The lambda can capture by reference
// because the parameters live in this coroutine's frame until the awaited transaction ends.
Awaitable<Result<void, ApiError>> Database::transfer_guest_gateway_ownership(Uuid project_id, std::string owner) const {
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    co_return co_await move_guest_gateway_records(tx, project_id, owner);
  });
}

// Marks the guest row as claimed, gives the App its owner and moves the gateway records, all in
// one transaction. The digest is a reference, so the caller must keep it alive until the result
// has been awaited.
Awaitable<Result<Uuid, ApiError>> Database::claim_guest_project(const crypto::Sha256Digest& claim_token_hash,
                                                                std::string claimant) const {
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<Uuid, ApiError>> {
    // The conditions stand in the UPDATE itself, not in a SELECT before it, so of two racing
    // claims at most one gets the project id back.
    static constexpr sql::Statement claim{
        .sqlite = "UPDATE guest_projects SET claimed_by = $2, claimed_at = " WEXO_SQLITE_NOW
                  " WHERE claim_token_hash = $1 AND claimed_at IS NULL AND expires_at > " WEXO_SQLITE_NOW
                  " RETURNING project_id",
        .postgres = "UPDATE guest_projects SET claimed_by = $2, claimed_at = " WEXO_PG_NOW
                    " WHERE claim_token_hash = $1 AND claimed_at IS NULL AND expires_at > " WEXO_PG_NOW
                    " RETURNING project_id"};
    // Used when the claim matched nothing. It has no expiry condition, so a claimant who repeats a
    // successful claim still gets the App id after expires_at.
    static constexpr sql::Statement earlier{
        .sqlite = "SELECT project_id, claimed_by FROM guest_projects WHERE claim_token_hash = $1",
        .postgres = "SELECT project_id, claimed_by FROM guest_projects WHERE claim_token_hash = $1 FOR UPDATE"};
    static constexpr sql::Statement take_owner{
        .sqlite = "UPDATE projects SET owner_user_id = $2, updated_at = " WEXO_SQLITE_NOW
                  " WHERE id = $1 AND owner_user_id IS NULL",
        .postgres = "UPDATE projects SET owner_user_id = $2, updated_at = " WEXO_PG_NOW
                    " WHERE id = $1 AND owner_user_id IS NULL"};

    WEXO_CO_TRY(const std::optional<Uuid> claimed,
                co_await fetch_optional<Uuid>(tx, claim, claim_token_hash, claimant));
    Uuid project_id;
    if (claimed) {
      project_id = *claimed;
      WEXO_CO_TRY(const std::int64_t owned, co_await execute(tx, take_owner, project_id, claimant));
      // No row changed means that the App has an owner already or is gone; both are reported as
      // this conflict.
      if (owned != 1) co_return unexpected(ApiError::conflict("guest project already has an owner"));
    } else {
      WEXO_CO_TRY(const auto row, co_await fetch_optional<GuestClaimant>(tx, earlier, claim_token_hash));
      // Unknown, expired before any claim, or claimed by someone else: the token proves nothing here.
      if (!row || !std::get<1>(*row) || *std::get<1>(*row) != claimant) co_return unexpected(ApiError::unauthorized());
      // On a repeated claim the owner update is skipped, but the record move below still runs and
      // picks up records given the guest owner since the first claim.
      project_id = std::get<0>(*row);
    }
    WEXO_CO_CHECK(co_await move_guest_gateway_records(tx, project_id, claimant));
    co_return project_id;
  });
}

// Stored records are matched by this exact text, so changing the prefix or the UUID format would
// leave existing ones unmatched at claim time.
std::string guest_owner_id(const Uuid& project_id) { return "guest:" + project_id.to_string(); }

}  // namespace wexo::server::db
