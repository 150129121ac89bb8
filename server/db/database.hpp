#pragma once
// The Server's database handle: one pool, SQLite or PostgreSQL, chosen once from the URL. Copies are
// cheap and share the pool. Every method exists once for the caller and runs the statement of the
// handle's dialect; the caller never asks which dialect it has.
//
// A method is one function with its two statements side by side and one row decoder:
//
//   Awaitable<Result<ProjectRow, ApiError>> Database::get_project(const Uuid& id) const {
//     static constexpr sql::Statement q = sql::Statement::both(
//         "SELECT id, slug, name, enabled, created_at FROM projects WHERE id = $1");
//     co_return co_await db::fetch_one<ProjectRow>(pool(), q, id);   // NotFound when no row
//   }
//
// Writes of several rows go through transaction(); methods whose dialects differ in more than their
// statement text use visit() to reach the typed pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/crypto/sha.hpp"
#include "common/json/value.hpp"
#include "common/sql/pool.hpp"
#include "common/time/timestamp.hpp"
#include "common/uuid.hpp"
#include "server/error/api_error.hpp"

namespace wexo::sql {
class PgPool;      // common/sql/pg_pool.hpp
class SqlitePool;  // common/sql/sqlite_pool.hpp
}  // namespace wexo::sql

namespace wexo::server::auth {
struct ApiKeyRecord;  // server/auth/api_key.hpp
}  // namespace wexo::server::auth

namespace wexo::comparison {
struct RuntimeComparisonUpload;  // gateway/comparison/comparison_records.hpp
}  // namespace wexo::comparison

namespace wexo::server::comparisons {
struct ComparisonEvidence;   // server/comparisons/comparison_rows.hpp
struct StoredComparison;     // server/comparisons/comparison_rows.hpp
struct StoredComparisonRun;  // server/comparisons/comparison_rows.hpp
}  // namespace wexo::server::comparisons

namespace wexo::server::db {

using sql::Awaitable;

// The records the methods take and return, each defined in the header named beside it; a caller
// includes the ones it uses.
struct AgentBindingRow;               // server/db/binding_rows.hpp
struct AgentEndpointRow;              // server/db/binding_rows.hpp
struct BindingChange;                 // server/db/binding_rows.hpp
struct EndpointChange;                // server/db/binding_rows.hpp
struct EndpointTargetRow;             // server/db/binding_rows.hpp
struct NewBinding;                    // server/db/binding_rows.hpp
struct NewEndpoint;                   // server/db/binding_rows.hpp
struct DeploymentApplyStateRow;       // server/db/deployment_rows.hpp
struct DistributionRegistration;      // server/db/deployment_rows.hpp
struct RuntimeDeploymentRow;          // server/db/deployment_rows.hpp
struct RuntimeDistributionRow;        // server/db/deployment_rows.hpp
struct NewRuntimeDistribution;        // server/db/deployment_rows.hpp
struct NewRuntimeDeployment;          // server/db/deployment_rows.hpp
struct GatewaySessionRow;             // server/db/gateway_rows.hpp
struct RegisteredGatewaySession;      // server/db/gateway_rows.hpp
struct DiscoveredAgent;               // server/db/discovered_agents.hpp
struct DiscoveredAgentProfile;        // server/db/discovered_agents.hpp
struct ApiKeyChange;                  // server/db/api_key_rows.hpp
struct NewApiKey;                     // server/db/api_key_rows.hpp
struct ActiveProfileSummary;          // server/db/profile_rows.hpp
struct AgentProfileRow;               // server/db/profile_rows.hpp
struct ArchivedAgentRow;              // server/db/profile_rows.hpp
struct ProfileAgentRef;               // server/db/profile_rows.hpp
struct NewProfileVersion;             // server/db/profile_rows.hpp
struct ProfileCapabilityRow;          // server/db/profile_rows.hpp
struct ProfileRolloutAllocation;      // server/db/profile_rows.hpp
struct ProfileRolloutRow;             // server/db/profile_rows.hpp
struct ProfileVersionRow;             // server/db/profile_rows.hpp
struct ResolvedProfileCapabilityRow;  // server/db/profile_rows.hpp
struct GatewayAuthorizationRow;       // server/db/gateway_rows.hpp
struct GatewayEnrollmentRow;          // server/db/gateway_rows.hpp
struct NewGatewayEnrollment;          // server/db/gateway_rows.hpp
struct IssuedGatewayCredential;       // server/db/gateway_rows.hpp
struct PairingRequestRow;             // server/db/gateway_rows.hpp
struct GatewayProjectRow;             // server/db/project_rows.hpp
struct GuestProject;                  // server/db/guest_project_rows.hpp
struct NewProject;                    // server/db/project_rows.hpp
struct ProjectRecord;                 // server/db/project_rows.hpp
struct ProjectRow;                    // server/db/project_rows.hpp
struct ProjectUpdate;                 // server/db/project_rows.hpp
struct NewLaunchSession;              // server/db/release_rows.hpp
struct NewRealtimeSession;            // server/db/release_rows.hpp
struct RealtimeSessionRow;            // server/db/release_rows.hpp
struct NewRuntimeChannel;             // server/db/release_rows.hpp
struct PrimaryReleaseChange;          // server/db/release_rows.hpp
struct ProjectRuntimeExtensionRow;    // server/db/release_rows.hpp
struct RuntimeChannelRow;             // server/db/release_rows.hpp
struct RuntimeReleaseRow;             // server/db/release_rows.hpp
struct EndpointTraceFilter;           // server/db/trace_rows.hpp
struct NewRuntimeEndpointTrace;        // server/db/trace_rows.hpp
struct EndpointTraceListRow;          // server/db/trace_rows.hpp
struct FeedbackTraceRow;              // server/db/trace_rows.hpp
struct NewEndpointTrace;              // server/db/trace_rows.hpp
struct NewTraceSpan;                  // server/db/trace_rows.hpp
struct EndpointTraceOutcome;          // server/db/trace_rows.hpp
struct EndpointTraceWrites;           // server/db/trace_rows.hpp
struct NewProviderConnection;         // server/db/provider_connection_rows.hpp
struct ProviderConnectionRow;         // server/db/provider_connection_rows.hpp
struct ProviderConnectionSecretRow;   // server/db/provider_connection_rows.hpp
struct TraceObservation;              // server/db/trace_rows.hpp
struct TraceOwner;                    // server/db/trace_rows.hpp
struct TraceRootSpanRow;              // server/db/trace_rows.hpp
struct TraceObservationTarget;        // server/db/trace_rows.hpp
struct TraceScoreRow;                 // server/db/trace_rows.hpp
struct TraceSpanRow;                  // server/db/trace_rows.hpp
struct TraceTelemetryWrite;           // server/db/trace_rows.hpp

// "database URL must use postgres://, postgresql://, or sqlite:" unless the URL starts, byte for
// byte, with one of those (no trimming, no case folding).
Result<sql::Dialect, ApiError> dialect_of_url(std::string_view url);

// The pool maximum for a configured connection limit: the limit for PostgreSQL, at most 5 for SQLite
// (one writer at a time; more connections only add lock waits).
std::size_t pool_size(sql::Dialect dialect, std::uint32_t connection_limit);

class Database {
 public:
  // The two variants, PostgreSQL first.
  using Pools = std::variant<std::shared_ptr<sql::PgPool>, std::shared_ptr<sql::SqlitePool>>;

  explicit Database(std::shared_ptr<sql::PgPool> pool) : pools_(std::move(pool)) {}
  explicit Database(std::shared_ptr<sql::SqlitePool> pool) : pools_(std::move(pool)) {}

  // Checks the URL's scheme and opens the pool with one connection: a bad URL, an unreachable
  // server or an unopenable file fails here (Database error, without the URL or its password).
  static Awaitable<Result<Database, ApiError>> connect(sql::PoolRuntime runtime, std::string_view url,
                                                       std::uint32_t connection_limit);

  sql::Dialect dialect() const;
  // The pool as an executor (fetch_one, execute, ...), whatever the dialect.
  sql::Pool& pool() const;
  // Calls `f` with the typed pool (std::shared_ptr<PgPool> or std::shared_ptr<SqlitePool>).
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), pools_);
  }

  // Runs `body(sql::Transaction&)`, which returns Awaitable<Result<R, ApiError>>, in one
  // transaction (SQLite: BEGIN IMMEDIATE). Commits on success; on failure rolls back and returns the
  // body's error. A failed begin or commit is Database.
  template <typename F>
  auto transaction(F body) const -> std::invoke_result_t<F&, sql::Transaction&> {
    return pool().transaction(sql::TransactionMode::immediate, std::move(body));
  }

  // Applies the migration set of the handle's dialect (server/db/migration_hook.hpp). Failures are
  // the Migration variant.
  Awaitable<Result<void, ApiError>> migrate() const;
  // Marks every Agent Gateway session still recorded as connected as disconnected, now.
  Awaitable<Result<void, ApiError>> mark_gateway_sessions_disconnected() const;
  // SELECT 1, its result discarded: any failure of the pool or the statement is Database.
  Awaitable<Result<void, ApiError>> ping() const;

  // Closes the pool: waiters fail, idle connections close.
  void close() const { pool().close(); }

  // ---- Apps and deployments (project_queries.cpp, project_create.cpp, project_update.cpp,
  // deployment_queries.cpp, guest_adoption.cpp) ----
  // An App with its binding ids (oldest membership first); NotFound when no row has the id / slug
  // (the slug is compared exactly).
  Awaitable<Result<ProjectRecord, ApiError>> get_project(Uuid id) const;
  Awaitable<Result<ProjectRecord, ApiError>> get_project_by_slug(std::string slug) const;
  // The same App row alone, without its binding ids (one statement).
  Awaitable<Result<ProjectRow, ApiError>> get_project_row(Uuid id) const;
  Awaitable<Result<ProjectRow, ApiError>> get_project_row_by_slug(std::string slug) const;
  // Every App, oldest first.
  // Gives the App its owner and moves updated_at; the row, without binding ids. NotFound.
  Awaitable<Result<ProjectRow, ApiError>> set_project_owner(Uuid project_id, std::string owner) const;
  Awaitable<Result<std::vector<ProjectRecord>, ApiError>> list_projects() const;
  // The Apps whose owner is `owner` (byte for byte), oldest first; Apps without owner never.
  Awaitable<Result<std::vector<ProjectRecord>, ApiError>> list_owned_projects(std::string owner) const;
  // Deletes the App and, by cascade, everything it owns. NotFound when no row was deleted; Invalid
  // "referenced resource does not exist" when an endpoint still names one of its profiles or bindings.
  Awaitable<Result<void, ApiError>> delete_project(Uuid id) const;
  // Creates an App with a new App id, its primary deployment "development", its distribution "App
  // registration" (public id = App id), its gateway assignment and its bindings, in one transaction.
  // Conflict "resource already exists" for a taken slug; the binding checks of check_project_bindings
  // (a new App owns no profile, so any binding in the list is refused).
  Awaitable<Result<ProjectRecord, ApiError>> create_project(NewProject project) const;
  // Changes an App in one transaction (see ProjectUpdate); `updated_at` moves on every call. The
  // result's binding ids are the new list in the caller's order, or the current list.
  Awaitable<Result<ProjectRecord, ApiError>> update_project(Uuid id, ProjectUpdate update) const;
  // The App's deployments, primary first, then oldest first; empty when it has none.
  Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> list_deployments(Uuid project_id) const;
  // The App's deployment of that name (compared exactly); NotFound when it has none.
  Awaitable<Result<RuntimeDeploymentRow, ApiError>> get_deployment_by_name(Uuid project_id, std::string name) const;
  // Sets the given settings (an absent one keeps its value) and `updated_at`, always; returns the row.
  // NotFound when the App has no deployment of that name. The trace mode is not checked here: a value
  // the schema refuses is a Database error.
  Awaitable<Result<RuntimeDeploymentRow, ApiError>> update_deployment_settings(
      Uuid project_id, std::string name, std::optional<bool> config_sync_enabled,
      std::optional<std::string> trace_mode, std::optional<bool> remote_invocation_enabled) const;
  // Inserts a non-primary deployment without active release and returns it. Conflict "resource
  // already exists" for a name the App uses; Invalid "referenced resource does not exist" for an
  // unknown App.
  Awaitable<Result<RuntimeDeploymentRow, ApiError>> create_deployment(NewRuntimeDeployment deployment) const;
  // Deletes the App's deployment of that name unless it is primary (everything it owns going with
  // it); whether a row was deleted.
  Awaitable<Result<bool, ApiError>> delete_secondary_deployment(Uuid project_id, std::string name) const;
  // The gateways assigned to the deployment, oldest assignment first.
  Awaitable<Result<std::vector<std::string>, ApiError>> list_deployment_gateway_ids(Uuid deployment_id) const;
  // Every deployment, of any App, that has the gateway assigned, oldest deployment first.
  Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> deployments_for_gateway(
      std::string gateway_id) const;
  // Whether one of the App's deployments with remote invocation on has the gateway assigned.
  Awaitable<Result<bool, ApiError>> gateway_allows_remote_invocation(Uuid project_id, std::string gateway_id) const;
  // Removes the App's guest row; when there was one, renames an App named "Guest app" to "Local app"
  // and moves `updated_at`. Failures are Database.
  Awaitable<Result<void, ApiError>> adopt_guest_project(Uuid id) const;

  // ---- Guest Apps (guest_projects.cpp) ----
  // "Now" is the database's clock. A guest App is active while unclaimed and unexpired.
  // Deletes every App whose guest row is unclaimed and expired (its guest row, keys and deployments
  // going with it).
  Awaitable<Result<void, ApiError>> purge_expired_guest_projects() const;
  // The gateway's active guest App with its expiry; none when it has none.
  Awaitable<Result<std::optional<GuestProject>, ApiError>> find_guest_project_for_gateway(std::string gateway_id) const;
  // The number of active guest Apps of all gateways.
  Awaitable<Result<std::int64_t, ApiError>> count_active_guest_projects() const;
  // A new unclaimed guest row. Conflict "resource already exists" for a gateway or claim digest
  // already stored; Invalid "referenced resource does not exist" for an App that is gone.
  Awaitable<Result<void, ApiError>> insert_guest_project(Uuid project_id, std::string gateway_id,
                                                         const crypto::Sha256Digest& claim_token_hash,
                                                         Timestamp expires_at) const;
  // Replaces the claim digest of the App's unclaimed guest row (none changes nothing). Conflict for a
  // digest another row holds.
  Awaitable<Result<void, ApiError>> set_guest_claim_token_hash(Uuid project_id,
                                                               const crypto::Sha256Digest& claim_token_hash) const;
  // Whether the App is an active guest App.
  Awaitable<Result<bool, ApiError>> is_live_guest_project(Uuid project_id) const;
  // In one transaction: the authorizations of the App's gateways without owner or with its guest
  // owner id, their credentials with its guest owner id, and the App's enrollments with its guest
  // owner id pass to `owner`. Nothing else changes.
  Awaitable<Result<void, ApiError>> transfer_guest_gateway_ownership(Uuid project_id, std::string owner) const;
  // Hands the guest App of the claim digest to `claimant` in one transaction: the guest row is claimed
  // and the App owned (Conflict "guest project already has an owner" when it had an owner), or, when
  // the claimant claimed it before, nothing is rewritten; then the authorizations (without owner or
  // with the guest owner) and credentials of the App's gateways and the App's enrollments owned by the
  // guest owner pass to the claimant. Unauthorized for an unknown digest, an App that expired
  // unclaimed, or one another user claimed. Returns the App id; a refusal changes nothing.
  Awaitable<Result<Uuid, ApiError>> claim_guest_project(const crypto::Sha256Digest& claim_token_hash,
                                                        std::string claimant) const;

  // ---- Runtime releases, apply states and gateway placement (release_queries.cpp,
  // deployment_queries.cpp, deployment_promotion.cpp, deployment_assignment.cpp,
  // distribution_registration.cpp) ----
  // The App's release of that version; NotFound when it has none (versions below 1 included).
  Awaitable<Result<RuntimeReleaseRow, ApiError>> get_runtime_release(Uuid project_id, std::int64_t version) const;
  // The App's releases, highest version first.
  Awaitable<Result<std::vector<RuntimeReleaseRow>, ApiError>> list_runtime_releases(Uuid project_id) const;
  // Stores a release and returns it as stored. Conflict "resource already exists" for a version or
  // content hash the App has already; Invalid "referenced resource does not exist" for an unknown App.
  Awaitable<Result<RuntimeReleaseRow, ApiError>> insert_runtime_release(Uuid id, Uuid project_id,
                                                                        std::int64_t version,
                                                                        std::string content_hash, Json manifest,
                                                                        std::optional<std::string> created_by) const;
  // Makes an existing release of the App (any version) active on its deployment of that name and
  // returns the deployment. NotFound, with nothing written, for a missing release or deployment.
  Awaitable<Result<RuntimeDeploymentRow, ApiError>> set_active_release_version(Uuid project_id, std::string name,
                                                                               std::int64_t version) const;
  // Makes the change's release active on the primary deployment, storing it first unless `stored`
  // (created_by NULL), in one transaction. The deployment is updated only while it is still the
  // App's primary deployment with configuration sync on: Conflict "primary deployment must enable
  // runtime configuration sync" otherwise. Conflict "resource already exists" for a version or
  // content hash taken meanwhile. Nothing of a failed call remains.
  Awaitable<Result<void, ApiError>> publish_primary_runtime_release(const PrimaryReleaseChange& change) const;
  // The same for a profile version going live: with the release, the profile's rollout becomes the
  // version alone at 10000 basis points and the version its active version. Conflict "profile and
  // primary deployment could not be activated together" when the profile was archived or the
  // deployment stopped being primary since they were read.
  Awaitable<Result<void, ApiError>> make_profile_version_live(const PrimaryReleaseChange& change,
                                                              const Uuid& profile_id,
                                                              const Uuid& version_id) const;
  // What each gateway last acknowledged as applied on the deployment, ascending gateway id.
  Awaitable<Result<std::vector<DeploymentApplyStateRow>, ApiError>> list_deployment_apply_states(
      Uuid deployment_id) const;
  // Makes the App's deployment of that name its only primary one, in one transaction; the App's
  // gateway_id becomes the gateway of its oldest assignment (unchanged without one). NotFound, with
  // nothing written, when the App has no deployment of that name.
  Awaitable<Result<RuntimeDeploymentRow, ApiError>> promote_deployment(Uuid project_id, std::string name) const;
  // Places the gateway on the deployment and off the App's other deployments (other Apps keep
  // theirs), and brings the App's gateway_id in line with its primary deployment, in one
  // transaction. NotFound when the deployment is not the App's.
  Awaitable<Result<void, ApiError>> assign_deployment_gateway(Uuid project_id, Uuid deployment_id,
                                                              std::string gateway_id) const;
  // Takes the gateway off the App's deployment, in one transaction; the number of assignments removed
  // (0 when the deployment is not the App's or the gateway not on it). When the deployment is primary
  // and the gateway was the App's gateway_id, that becomes the primary deployment's oldest remaining
  // gateway, or "".
  Awaitable<Result<std::int64_t, ApiError>> remove_deployment_gateway(Uuid deployment_id, Uuid project_id,
                                                                      std::string gateway_id) const;
  // Stores a new active distribution and returns it. Conflict "resource already exists" for a taken
  // id or public id; Invalid "referenced resource does not exist" for an App or deployment gone.
  Awaitable<Result<RuntimeDistributionRow, ApiError>> create_runtime_distribution(
      NewRuntimeDistribution distribution) const;
  // Marks the App's distribution revoked (a second call keeps the first revoked_at) and returns it;
  // NotFound when the App has no distribution with the id.
  Awaitable<Result<RuntimeDistributionRow, ApiError>> revoke_runtime_distribution(Uuid project_id,
                                                                                  Uuid distribution_id) const;
  // Stores what the gateway last applied on the deployment (one row per deployment and gateway;
  // applied_at is now).
  Awaitable<Result<void, ApiError>> record_deployment_apply_state(Uuid deployment_id, std::string gateway_id,
                                                                  std::int64_t release_version,
                                                                  std::string content_hash) const;
  // Every distribution of the App, active and revoked, newest first.
  Awaitable<Result<std::vector<RuntimeDistributionRow>, ApiError>> list_runtime_distributions(Uuid project_id) const;
  // Registers the machine under the active distribution of `public_id` within its device limit and
  // places the registered gateway on the distribution's deployment. Unauthorized for an unknown or
  // revoked distribution; Conflict "runtime distribution device limit reached" for a new machine
  // when full; Conflict "resource already exists" for a gateway id another machine holds.
  Awaitable<Result<DistributionRegistration, ApiError>> register_distribution_gateway(
      std::string public_id, std::string machine_id, std::string gateway_id) const;

  // ---- Agent Gateway authorizations (gateway_authorizations.cpp) ----
  // "Now" in these statements is the database's clock.
  // A new "active" row of generation 1 for the machine. Conflict "resource already exists" for a
  // gateway id, machine or token digest already stored; Invalid "referenced resource does not exist"
  // for a machine not recorded in agent_gateway_machines.
  Awaitable<Result<GatewayAuthorizationRow, ApiError>> create_gateway_authorization(
      std::string gateway_id, std::string machine_id, std::optional<std::string> owner_user_id,
      IssuedGatewayCredential credential) const;
  // Gives the gateway its owner when it has none or already has this one (any status); none when
  // there is no such gateway or another owner holds it, with nothing changed.
  Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> assign_gateway_owner(std::string gateway_id,
                                                                                           std::string owner) const;
  // The device token check: on the active row whose current token has this digest and has not
  // expired, or whose previous token has it and is within its grace, sets last_used_at and returns
  // the gateway id; none otherwise, with nothing written.
  Awaitable<Result<std::optional<std::string>, ApiError>> touch_gateway_credential(
      const crypto::Sha256Digest& digest) const;
  // Makes the credential current, generation + 1, status "active". An active row keeps its old
  // token as the previous one until the earlier of its expiry and ten minutes from now; a revoked
  // row keeps no previous token. None when there is no such gateway.
  Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> rotate_gateway_credential(
      std::string gateway_id, IssuedGatewayCredential credential) const;
  // Revokes the gateway's authorization: status "revoked", revoked_at kept when set (else now), the
  // previous token forgotten, updated_at now. Returns the row; NotFound for an unknown gateway.
  Awaitable<Result<GatewayAuthorizationRow, ApiError>> revoke_gateway_authorization(std::string gateway_id) const;
  // The row of a gateway (NotFound when none) or of a machine (none when none).
  Awaitable<Result<GatewayAuthorizationRow, ApiError>> get_gateway_authorization(std::string gateway_id) const;
  Awaitable<Result<std::optional<GatewayAuthorizationRow>, ApiError>> find_gateway_authorization_by_machine(
      std::string machine_id) const;

  // ---- Enrollment tokens (gateway_enrollments.cpp) ----
  // Stores a new enrollment and, in the same transaction, first sets revoked_at (the database's now)
  // on every unconsumed, unrevoked enrollment of its deployment, expired ones too. Conflict "resource
  // already exists" for an id or digest already stored; Invalid "referenced resource does not exist"
  // for an App or deployment gone; nothing is revoked unless the new row is stored.
  Awaitable<Result<void, ApiError>> issue_gateway_enrollment(NewGatewayEnrollment enrollment) const;

  // ---- Enrollment and pairing consumption (gateway_admission.cpp) ----
  // Spends the enrollment token of this digest for the gateway and places the gateway on the
  // enrollment's deployment (off the App's other deployments; the App's gateway when the deployment
  // is primary), in one transaction. A token already spent by the same gateway id, unrevoked and
  // unexpired by the Server's clock, is accepted again and keeps its first consumed_at. Unauthorized,
  // with nothing changed, for an unknown, revoked, expired or otherwise spent token.
  Awaitable<Result<GatewayEnrollmentRow, ApiError>> consume_gateway_enrollment(const crypto::Sha256Digest& digest,
                                                                               std::string gateway_id) const;
  // Marks "consumed" the approved, unexpired pairing request of that id and machine; none otherwise.
  Awaitable<Result<std::optional<PairingRequestRow>, ApiError>> consume_pairing_request(Uuid id,
                                                                                        std::string machine_id) const;
  // Marks "consumed" the machine's approved, unexpired request that was approved first; none when
  // it has none.
  Awaitable<Result<std::optional<PairingRequestRow>, ApiError>> consume_approved_pairing(std::string machine_id) const;

  // ---- Pairing requests (pairing_requests.cpp) ----
  // One request; NotFound when no row has the id.
  Awaitable<Result<PairingRequestRow, ApiError>> get_pairing_request(Uuid id) const;
  // The 200 most recently created requests of every status, newest first.
  Awaitable<Result<std::vector<PairingRequestRow>, ApiError>> list_pairing_requests() const;
  // Approves or rejects a pending, unexpired request, recording the owner (none clears it) and the
  // time. Invalid "pairing status is invalid" for any status but "approved" and "rejected", before
  // anything is read; Conflict "Gateway pairing request is no longer pending" when no such request
  // is pending and unexpired (an expired one keeps its stored "pending").
  Awaitable<Result<PairingRequestRow, ApiError>> resolve_pairing_request(Uuid id, std::string status,
                                                                         std::optional<std::string> owner_user_id) const;
  // The machine's pending request, made when it has none: in one transaction that first locks the
  // machine, its pending requests expired by the database's clock (at or before now) become
  // "expired", then the one still pending is returned unchanged, or a new "pending" one expiring at
  // `expires_at` is inserted. A machine without a row is Database and nothing remains.
  Awaitable<Result<PairingRequestRow, ApiError>> create_or_reuse_pairing_request(const std::string& machine_id,
                                                                                 const Timestamp& expires_at) const;

  // ---- Bindings and endpoints (binding_queries.cpp) ----
  // Single rows (NotFound when no row has the id) and every row, oldest first; no filter by App or
  // profile: keeping a request to its own App is the caller's concern.
  Awaitable<Result<AgentBindingRow, ApiError>> get_binding(Uuid id) const;
  Awaitable<Result<std::vector<AgentBindingRow>, ApiError>> list_bindings() const;
  // The id of the profile's binding to an agent of a gateway, or none.
  Awaitable<Result<std::optional<Uuid>, ApiError>> find_profile_binding_id(Uuid profile_id, std::string gateway_id,
                                                                           std::string agent_id) const;
  Awaitable<Result<AgentEndpointRow, ApiError>> get_endpoint(Uuid id) const;
  Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> list_endpoints() const;
  // The enabled endpoints of every App, oldest first.
  Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> list_enabled_endpoints() const;
  // Deletes with what cascades (a binding's App memberships; an endpoint's traces). NotFound when no
  // row was deleted; a binding an endpoint still uses: Invalid "referenced resource does not exist".
  Awaitable<Result<void, ApiError>> delete_binding(Uuid id) const;
  Awaitable<Result<void, ApiError>> delete_endpoint(Uuid id) const;

  // ---- Binding and endpoint writes (binding_writes.cpp, endpoint_writes.cpp) ----
  // Store what they are given (the callers check the fields). Conflict "resource already exists" for
  // a second binding of one profile to one agent on one gateway, or an endpoint slug taken anywhere;
  // Invalid "referenced resource does not exist" for a profile or binding that is not there.
  Awaitable<Result<AgentBindingRow, ApiError>> create_binding(NewBinding binding) const;
  Awaitable<Result<AgentEndpointRow, ApiError>> create_endpoint(NewEndpoint endpoint) const;
  // Change the given members and updated_at, always; none when no row has the id.
  Awaitable<Result<std::optional<AgentBindingRow>, ApiError>> update_binding(Uuid id, BindingChange change) const;
  Awaitable<Result<std::optional<AgentEndpointRow>, ApiError>> update_endpoint(Uuid id, EndpointChange change) const;

  // ---- Endpoint resolution and App memberships (endpoint_resolution.cpp, project_bindings.cpp,
  // gateway_projects.cpp) ----
  // The enabled endpoint of the enabled App that `model` names (compared exactly): by endpoint slug,
  // then endpoint id (any text form Uuid::parse reads), then profile slug, then agent id, the oldest
  // endpoint first within a kind. Only endpoints whose binding is listed for the App are seen; with
  // no App, those whose binding some enabled App lists. NotFound when none qualifies.
  Awaitable<Result<EndpointTargetRow, ApiError>> resolve_endpoint(std::optional<Uuid> project_id,
                                                                  std::string model) const;
  // Lists the binding for the App; an existing membership keeps its place (created_at). An unknown
  // App or binding is Database.
  Awaitable<Result<void, ApiError>> add_project_binding(Uuid project_id, Uuid binding_id) const;
  // Invalid "binding must belong to the endpoint profile" unless the binding exists and has that
  // profile.
  Awaitable<Result<void, ApiError>> check_binding_profile(Uuid binding_id, Uuid profile_id) const;
  // The enabled Apps whose own gateway is `gateway_id` or that have it assigned to one of their
  // deployments, each once, oldest first.
  Awaitable<Result<std::vector<GatewayProjectRow>, ApiError>> projects_for_gateway(std::string gateway_id) const;

  // ---- Agent Gateway sessions (gateway_sessions.cpp) ----
  // The 200 most recently connected sessions of every gateway, whatever their status, newest first;
  // equal connection times come in no fixed order.
  Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> list_gateway_sessions() const;
  // The same over the sessions of the given gateways only. The gateways are chosen before the limit,
  // so other gateways' sessions never crowd theirs out. No gateways: an empty list, no statement.
  Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> list_gateway_sessions_of(
      std::vector<std::string> gateway_ids) const;
  // The connected ones among the sessions list_gateway_sessions_of reads, newest first. Where equal
  // connection times straddle the limit, a connected session among them is read whenever fewer than
  // 200 of those gateways' sessions connected after it.
  Awaitable<Result<std::vector<GatewaySessionRow>, ApiError>> list_connected_gateway_sessions_of(
      std::vector<std::string> gateway_ids) const;

  // ---- What a live gateway session writes (gateway_session_writes.cpp) ----
  // Records the machine with its public key, or refreshes last_seen_at of a machine recorded with
  // this same key. False, with nothing written, when the machine is recorded with another key.
  Awaitable<Result<bool, ApiError>> register_gateway_machine(const std::string& machine_id,
                                                             const std::string& public_key) const;
  // In one transaction: every connected row of the gateway becomes disconnected; then the gateway's
  // own row with `resume_session_id` (of any status) is connected again with these agents and this
  // metadata (resumed), or else a new connected row is inserted with a new session id.
  Awaitable<Result<RegisteredGatewaySession, ApiError>> register_gateway_session(
      const std::string& gateway_id, const std::optional<Uuid>& resume_session_id, const Json& agents,
      const Json& metadata) const;
  // Sets last_seen_at and status "connected" on the row of the session id.
  Awaitable<Result<void, ApiError>> touch_gateway_session(const Uuid& session_id) const;
  // Sets status "disconnected", last_seen_at and disconnected_at on the row of the session id.
  Awaitable<Result<void, ApiError>> mark_gateway_session_disconnected(const Uuid& session_id) const;

  // ---- Agent profiles (server/db/profile_queries.cpp, profile_rollout.cpp, profile_version_create.cpp,
  // profile_version_archive.cpp,
  // profile_restore.cpp, profile_archive.cpp, profile_resolution.cpp) ----
  // Reads fail with NotFound when the row is missing and Database for driver or decoding failures.
  // Any profile by id, archived or not, of any App.
  Awaitable<Result<AgentProfileRow, ApiError>> get_profile(const Uuid& profile_id) const;
  // An unarchived profile of the App; another App's profile or an archived one is NotFound.
  Awaitable<Result<AgentProfileRow, ApiError>> get_project_profile(const Uuid& project_id,
                                                                   const Uuid& profile_id) const;
  // Stores what it is given (no validation). Conflict "resource already exists" for a slug taken in
  // the App; Invalid "referenced resource does not exist" for an unknown App.
  Awaitable<Result<AgentProfileRow, ApiError>> create_profile(const Uuid& id, const Uuid& project_id,
                                                              const std::string& slug, const std::string& name,
                                                              const std::optional<std::string>& description) const;
  // Changes the given slug and name; the description only when `description_given` (none clears
  // it); updated_at always. Conflict for a slug taken in the App; NotFound for an unknown id.
  Awaitable<Result<AgentProfileRow, ApiError>> update_profile(const Uuid& profile_id,
                                                              const std::optional<std::string>& slug,
                                                              const std::optional<std::string>& name,
                                                              bool description_given,
                                                              const std::optional<std::string>& description) const;
  // A version of this profile, archived or not; a version of another profile is NotFound.
  Awaitable<Result<ProfileVersionRow, ApiError>> get_profile_version(const Uuid& profile_id,
                                                                     const Uuid& version_id) const;
  // The profile's rollout: heaviest weight first, then oldest, then by version id (a complete
  // order, so equal shares are always walked the same way).
  Awaitable<Result<std::vector<ProfileRolloutRow>, ApiError>> list_profile_rollouts(const Uuid& profile_id) const;
  // The App's unarchived profiles, oldest first.
  Awaitable<Result<std::vector<AgentProfileRow>, ApiError>> list_profiles(const Uuid& project_id) const;
  // The unarchived profiles of every App (and of none), oldest first.
  Awaitable<Result<std::vector<AgentProfileRow>, ApiError>> list_all_profiles() const;
  // Every version of the profile, archived ones included, highest version number first.
  Awaitable<Result<std::vector<ProfileVersionRow>, ApiError>> list_profile_versions(Uuid profile_id) const;
  // The capabilities of every version of the profile in one statement: grouped by version, highest
  // version number first, and within a version in list_version_capabilities' order.
  Awaitable<Result<std::vector<ProfileCapabilityRow>, ApiError>> list_profile_capabilities(Uuid profile_id) const;
  // The version's capabilities of every kind, oldest first, then by id.
  Awaitable<Result<std::vector<ProfileCapabilityRow>, ApiError>> list_version_capabilities(
      const Uuid& version_id) const;
  // The App's unarchived profiles that have an active version (restricted to `profile_filter` when
  // given; an empty filter gives an empty list), sorted by slug.
  Awaitable<Result<std::vector<ActiveProfileSummary>, ApiError>> list_profiles_with_active_version(
      const Uuid& project_id, const std::optional<std::vector<Uuid>>& profile_filter) const;
  // Replaces the profile's whole rollout and makes the heaviest allocation (the last of equal
  // heaviest) the active version, in one transaction; returns the stored rollout. Invalid or
  // Conflict (one active version for source-managed OpenClaw profiles) before anything is written.
  Awaitable<Result<std::vector<ProfileRolloutRow>, ApiError>> set_profile_rollout(
      const Uuid& profile_id, std::vector<ProfileRolloutAllocation> allocations) const;
  // The checks of set_profile_rollout alone, writing nothing: count, positive unique weights, no
  // overflow, a total of 10000, every version an unarchived one of the profile, one version only
  // when any is source-managed OpenClaw. Whoever acts on a rollout before storing it runs this first.
  Awaitable<Result<void, ApiError>> check_profile_rollout(
      const Uuid& profile_id, const std::vector<ProfileRolloutAllocation>& allocations) const;
  // Whether the version holds a row of the profile's rollout.
  Awaitable<Result<bool, ApiError>> profile_version_in_rollout(const Uuid& profile_id, const Uuid& version_id) const;
  // Marks the version of the profile archived, keeping an earlier archive time; the rows changed, 0
  // or 1. Touches neither the rollout nor the active version.
  Awaitable<Result<std::int64_t, ApiError>> archive_profile_version(const Uuid& profile_id,
                                                                    const Uuid& version_id) const;
  // Stores the profile's next version (highest number, archived ones included, plus one) with its
  // content hash and capabilities in one transaction; for a profile without an active version it
  // also becomes the active version with a rollout row of 10000. Returns the version as read back.
  // NotFound for an unknown profile (an archived one is accepted); Conflict / Invalid for the
  // inserts' unique and foreign-key violations; any other failure (a kind the schema refuses)
  // is Database and leaves nothing behind.
  Awaitable<Result<ProfileVersionRow, ApiError>> create_profile_version(const Uuid& profile_id,
                                                                        const NewProfileVersion& version) const;
  // The profile, version and capability that serve one invocation. The selector is a profile id when
  // it reads as a UUID (any of Uuid::parse's forms), else a slug compared exactly; archived profiles
  // are not found. The version: the pinned one (NotFound when it is not a version of the profile),
  // else the rollout row of the caller's bucket (profile_resolution.hpp), else, with no rollout rows,
  // the active version. The oldest capability of `capability_kind` of that version (then the smallest
  // id); NotFound when the version is archived or has none, without trying another version.
  Awaitable<Result<ResolvedProfileCapabilityRow, ApiError>> resolve_invocation_profile(
      const Uuid& project_id, const std::string& profile_selector, const std::optional<Uuid>& pinned_version_id,
      const std::string& capability_kind, const std::optional<std::string>& caller_id) const;
  // resolve_invocation_profile of every unarchived profile of the App by its id, unpinned, in two
  // statements: one row per profile that resolves, in no particular order.
  Awaitable<Result<std::vector<ResolvedProfileCapabilityRow>, ApiError>> resolve_app_invocation_profiles(
      const Uuid& project_id, const std::string& capability_kind, const std::optional<std::string>& caller_id) const;
  // Clears an archived profile's archived_at, moves updated_at and links every binding of the
  // profile to the App (existing links stay), in one transaction; returns the profile row. NotFound
  // when the App has no archived profile with the id.
  Awaitable<Result<AgentProfileRow, ApiError>> restore_profile(const Uuid& project_id, const Uuid& profile_id) const;
  // Marks the profile archived (a profile archived already keeps its first archived_at) and moves
  // updated_at, whatever its App; touches nothing else. The number of rows changed, 0 or 1.
  Awaitable<Result<std::int64_t, ApiError>> archive_profile(Uuid profile_id) const;
  // The same for a profile of the App, in one transaction with disabling every endpoint that serves
  // the profile and removing the profile's bindings from this App (other Apps keep theirs). NotFound,
  // with nothing changed, when the App has no profile with the id.
  Awaitable<Result<void, ApiError>> archive_project_profile(Uuid project_id, Uuid profile_id) const;

  // ---- Discovered agents (agent_references.cpp, discovered_agent_import.cpp,
  // discovered_agent_reconnect.cpp) ----
  // The distinct (provider key, resource id) pairs that the active versions of the App's unarchived
  // profiles serve: each capability's resource id, else its version source's "resourceId" (as text);
  // pairs without either are left out. No order.
  Awaitable<Result<std::vector<ProfileAgentRef>, ApiError>> list_profile_agent_refs(Uuid project_id) const;
  // One row per archived profile of the App and binding of it (one row with empty binding values for
  // a profile without bindings), most recently updated first, then by name; the fallbacks of each
  // column are ArchivedAgentRow's. A version's first capability is its oldest (then lowest id).
  Awaitable<Result<std::vector<ArchivedAgentRow>, ApiError>> list_archived_agents(Uuid project_id) const;
  // The App's profile bound to the agent on that gateway under that provider key (normalised with
  // discovered_provider_key; a binding's key is its config's non-empty "providerKey", else its
  // provider column): an unarchived one first, else the one archived first, then the oldest. None
  // when no binding matches.
  Awaitable<Result<std::optional<DiscoveredAgentProfile>, ApiError>> find_discovered_agent_profile(
      const Uuid& project_id, const std::string& agent_id, const std::string& provider_key,
      const std::string& gateway_id) const;
  // The binding that represents the agent in the App. An unarchived profile of the App already bound
  // to it (the oldest such binding) is reused, with only its App membership added when missing.
  // Otherwise one transaction writes a profile (display name, the first free slug of
  // discovered_slug_candidates, archived profiles' slugs counted as taken), its binding, version 1
  // with one chat capability, the whole rollout on it and the App's membership of the binding. The
  // lookup runs again inside that transaction, after the App's row is locked, so overlapping imports
  // of one agent make one profile. Invalid "could not allocate a profile slug for the discovered
  // agent" when every slug is taken; Conflict / Invalid for the profile and binding inserts' unique
  // and foreign-key violations. Nothing of a failed import remains.
  Awaitable<Result<Uuid, ApiError>> import_discovered_agent(const Uuid& project_id, const DiscoveredAgent& agent) const;
  // Moves the binding to the gateway and renames its agent ("agentName" of its config) and its
  // profile (discovered_agent_name, else the binding's agent id), in one transaction; NotFound with
  // nothing changed for an unknown binding. When the binding came from a discovery import and the
  // profile's active version has the binding's managed source, a version naming the new gateway in
  // its source and in the binding's capabilities is added ("Reconnected discovered agent") and gets
  // the whole rollout; reaching the agent through the same gateway adds none.
  Awaitable<Result<void, ApiError>> reconnect_discovered_agent(const Uuid& binding_id, const std::string& gateway_id,
                                                               const std::string& agent_name) const;

  // ---- Traces (server/db/trace_writes.cpp, server/db/trace_queries.cpp) ----
  // Writes redact every JSON document (telemetry::redact_json_value) and error text
  // (telemetry::redact_trace_error) before storing it.
  // Opens the trace of one request as "pending" and returns its new id. Conflict "resource already
  // exists" for a request id already traced; Invalid for ids that name no row.
  Awaitable<Result<Uuid, ApiError>> insert_endpoint_trace(const NewEndpointTrace& trace) const;
  // Adds one "pending" span and returns its id. Every failure is Database.
  Awaitable<Result<Uuid, ApiError>> insert_trace_span(const NewTraceSpan& span) const;
  // Stores the trace of a gateway runtime's invocation as given (server/db/runtime_trace_writes.cpp)
  // unless its request id is traced already; how many rows were inserted (1 or 0).
  Awaitable<Result<std::int64_t, ApiError>> insert_runtime_endpoint_trace(const NewRuntimeEndpointTrace& trace) const;
  // Stores the request's outcome; a request id without a trace changes nothing.
  Awaitable<Result<void, ApiError>> complete_endpoint_trace(const Uuid& request_id, const std::string& status,
                                                            std::int64_t latency_ms, const std::optional<Json>& response,
                                                            const std::optional<std::string>& error) const;
  // Stores a span's outcome; an output summary marked canonical (attributes._wexoTraceIo
  // .outputCanonical true) is kept.
  Awaitable<Result<void, ApiError>> complete_trace_span(const Uuid& span_id, const std::string& status,
                                                        std::int64_t duration_ms,
                                                        const std::optional<Json>& output_summary,
                                                        const std::optional<std::string>& error) const;
  // Sets the span's completion start and usage, each only when given (an absent one keeps what is
  // stored); the usage is stored as given, not redacted. An unknown span changes nothing.
  Awaitable<Result<void, ApiError>> update_span_completion(const Uuid& span_id,
                                                           const std::optional<std::int64_t>& completion_start_ms,
                                                           const std::optional<Json>& usage) const;
  // insert_endpoint_trace, then insert_trace_span (its trace_id set to the new trace's id), in one
  // trip: the new trace's id, or the first failure, each mapped as its own method maps it (a trace
  // whose span failed stays, as it would after the two calls).
  Awaitable<Result<Uuid, ApiError>> open_endpoint_trace(const NewEndpointTrace& trace, const NewTraceSpan& span) const;
  // update_span_completion, complete_trace_span and complete_endpoint_trace of one invocation in one
  // trip, each with the outcome it would have alone.
  Awaitable<EndpointTraceWrites> finish_endpoint_trace(const EndpointTraceOutcome& outcome) const;
  // At start-up: every "pending" endpoint trace, and every "pending" span of those traces, becomes
  // "failed" with kServerStoppedTraceError (trace_rows.hpp) and a completion time; spans first, so a stop between the
  // two statements leaves nothing that the next start would not finish.
  Awaitable<Result<void, ApiError>> fail_unfinished_traces() const;
  // Traces matching the filter, newest first (ties: larger id first), at most filter.limit.
  Awaitable<Result<std::vector<EndpointTraceListRow>, ApiError>> list_endpoint_traces(
      const EndpointTraceFilter& filter) const;
  // The trace's spans, oldest first; its scores, oldest first then by id.
  Awaitable<Result<std::vector<TraceSpanRow>, ApiError>> list_trace_spans(const Uuid& trace_id) const;
  Awaitable<Result<std::vector<TraceScoreRow>, ApiError>> list_trace_scores(const Uuid& trace_id) const;
  // The App and profile of an endpoint trace; NotFound for an unknown id.
  Awaitable<Result<TraceOwner, ApiError>> get_trace_owner(const Uuid& trace_id) const;
  // The trace of `request_id` when it is the App's; none otherwise.
  Awaitable<Result<std::optional<FeedbackTraceRow>, ApiError>> get_feedback_trace(const Uuid& project_id,
                                                                                 const Uuid& request_id) const;
  // Stores the trace's score of (name, source): a new row with a new id, or, when one exists, its
  // span, data type and value replaced and created_at set to now (the id stays). The value is
  // redacted. Returns the stored row.
  Awaitable<Result<TraceScoreRow, ApiError>> upsert_trace_score(const Uuid& trace_id,
                                                               const std::optional<Uuid>& span_id,
                                                               const std::string& name,
                                                               const std::string& data_type,
                                                               const std::string& source, const Json& value) const;

  // ---- Trace observations and gateway telemetry (server/db/trace_observation_writes.cpp) ----
  // "Root span" is the trace's first parentless span by created_at, then id. The trace of the
  // request and its root span (provider fields falling back to the trace's); none when no trace has
  // the request id.
  Awaitable<Result<std::optional<TraceRootSpanRow>, ApiError>> find_trace_root_span(const Uuid& request_id) const;
  // Writes the observation, or, when its id is stored, overwrites status, provider fields, model,
  // duration, attributes, error and completed_at, in one statement; attributes and error are
  // redacted. Invalid kObservationIdConflict, the row unchanged, when the stored row has another
  // trace, parent, name, kind or observation type.
  Awaitable<Result<void, ApiError>> insert_trace_observation(const TraceObservation& observation) const;
  // In one transaction: the provider key and capability kind of the request's trace, then of its
  // root span, whose model is replaced only by a given one. No trace: nothing changes.
  Awaitable<Result<void, ApiError>> update_trace_provider(const Uuid& request_id, const std::string& provider_key,
                                                          const std::string& capability_kind,
                                                          const std::optional<std::string>& model) const;
  // On the request's root span: completion_start_ms and the usage keys "inputTokens" and
  // "outputTokens", each only when given. Without counts SQLite leaves a NULL usage NULL and
  // PostgreSQL makes it {}.
  Awaitable<Result<void, ApiError>> update_root_span_usage(const Uuid& request_id,
                                                           const std::optional<std::int64_t>& completion_start_ms,
                                                           const std::optional<std::int64_t>& input_tokens,
                                                           const std::optional<std::int64_t>& output_tokens) const;
  // On the request's root span: the given summaries (redacted) replace the stored ones, and
  // `io_flags` (an object) is merged into attributes._wexoTraceIo, other members kept. No root
  // span: nothing changes.
  Awaitable<Result<void, ApiError>> update_root_trace_summaries(const Uuid& request_id,
                                                                const std::optional<Json>& input_summary,
                                                                const std::optional<Json>& output_summary,
                                                                const Json& io_flags) const;
  // The writes of one upload of gateway telemetry on the request's trace, in order, in one
  // transaction (on SQLite one batch of the writer), stopping at the first observation whose id
  // conflicts (Invalid kObservationIdConflict, the writes before it kept). A failed statement is
  // Database: on SQLite the writes before it are kept, on PostgreSQL none is.
  Awaitable<Result<void, ApiError>> write_trace_telemetry(const Uuid& request_id,
                                                          const std::vector<TraceTelemetryWrite>& writes) const;
  // For an observation upload with device token digest `digest`: the token's gateway (as
  // touch_gateway_credential checks it, nothing written), the gateway that served the request's
  // trace and the trace's root span (as find_trace_root_span), in one read; none when no active
  // authorization holds the token.
  Awaitable<Result<std::optional<TraceObservationTarget>, ApiError>> find_trace_observation_target(
      const crypto::Sha256Digest& digest, const Uuid& request_id) const;
  // The gateway id of the session that served the request's trace; none without trace, without
  // recorded session or when the session row is gone.
  Awaitable<Result<std::optional<std::string>, ApiError>> get_trace_serving_gateway(const Uuid& request_id) const;

  // ---- Project API keys (api_key_queries.cpp) ----
  // None of these filters by App. Records carry their selected profile ids in ascending order; a stored
  // scope mode other than "all"/"selected", or "all" with scope rows, is Internal.
  // One key; NotFound when no row has the id.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> get_api_key(Uuid id) const;
  // The unrevoked key whose stored digest is `key_hash` (the authentication lookup, through the unique
  // index); Forbidden when there is none, whether the digest is unknown or its key revoked.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> get_api_key_by_hash(const crypto::Sha256Digest& key_hash) const;
  // Every key of every App, newest first (equal creation times in no fixed order).
  Awaitable<Result<std::vector<auth::ApiKeyRecord>, ApiError>> list_api_keys() const;
  // The keys of one App, in the same order.
  Awaitable<Result<std::vector<auth::ApiKeyRecord>, ApiError>> list_project_api_keys(const Uuid& project_id) const;
  // Checks the scope (Invalid "selected agent access requires between 1 and 256 agents" / "selected
  // profiles must belong to the API key project"), then stores the key and its scope rows in one
  // transaction (Conflict "resource already exists" for a taken id or digest; Invalid "referenced
  // resource does not exist" for a missing App) and returns the stored record.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> create_api_key(NewApiKey key) const;
  // Edits an active key: reads it (NotFound; Conflict "revoked API keys cannot be edited"), checks the
  // target App's scope (the new one or the stored one, as create_api_key checks it), then in one
  // transaction replaces its scope rows and rewrites App, scope mode, and the given name and
  // permissions (Conflict "only active API keys can be edited" when it was revoked or deleted
  // meanwhile). Returns the stored record; prefix, digest and creation time never change.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> update_api_key(Uuid id, ApiKeyChange change) const;
  // Sets `revoked_at` once (a second call keeps the first time) and returns the record; NotFound.
  Awaitable<Result<auth::ApiKeyRecord, ApiError>> revoke_api_key(Uuid id) const;
  // Deletes a revoked key with its scope rows. Conflict "revoke the API key before deleting it" for an
  // active key; NotFound when there is none.
  Awaitable<Result<void, ApiError>> delete_api_key(Uuid id) const;

  // ---- Runtime comparisons (comparison_queries.cpp) ----
  // Stores a comparison and its runs (position 0, 1, ... in upload order) in one transaction; true.
  // When the id is already stored, nothing is written: false when it belongs to this App, deployment
  // and gateway with this content hash, else ensure_same_comparison_evidence's Forbidden or Conflict.
  // Any storage failure, constraint violations included, is Database and leaves nothing behind.
  Awaitable<Result<bool, ApiError>> insert_runtime_comparison(Uuid project_id, std::string gateway_id,
                                                              const comparison::RuntimeComparisonUpload& upload,
                                                              const comparisons::ComparisonEvidence& evidence) const;
  // The App's newest comparisons by started_at, then by id descending, at most `limit`.
  Awaitable<Result<std::vector<comparisons::StoredComparison>, ApiError>> list_runtime_comparisons(
      Uuid project_id, std::int64_t limit) const;
  // The comparison's runs in position order.
  Awaitable<Result<std::vector<comparisons::StoredComparisonRun>, ApiError>> list_comparison_runs(
      Uuid comparison_id) const;

  // ---- Runtime extension bindings (runtime_extension_queries.cpp) ----
  // The App's binding, or none.
  Awaitable<Result<std::optional<ProjectRuntimeExtensionRow>, ApiError>> get_project_runtime_extension(
      Uuid project_id) const;
  // Writes the App's whole binding in one statement: a new row, or the four writable columns of the
  // existing one with `updated_at` moved to now (`created_at` stays). Returns the row as stored.
  // Invalid "referenced resource does not exist" for an unknown App; values the schema refuses are
  // Database.
  Awaitable<Result<ProjectRuntimeExtensionRow, ApiError>> upsert_project_runtime_extension(
      Uuid project_id, std::string extension_id, bool enabled, std::optional<std::string> active_release_ref,
      Json metadata) const;
  // The number of bindings removed (0 or 1).
  Awaitable<Result<std::int64_t, ApiError>> delete_project_runtime_extension(Uuid project_id) const;

  // ---- Launch channels and launch sessions (runtime_channel_queries.cpp) ----
  // Inserts the channel and returns it as stored. Conflict "resource already exists" for a taken
  // public id or key digest; Invalid "referenced resource does not exist" for an unknown App.
  Awaitable<Result<RuntimeChannelRow, ApiError>> create_runtime_channel(NewRuntimeChannel channel) const;
  // The App's channels, newest first, disabled ones included.
  Awaitable<Result<std::vector<RuntimeChannelRow>, ApiError>> list_runtime_channels(Uuid project_id) const;
  // The number of channels removed (0 or 1): the channel `channel_id` of that App alone. Its launch
  // sessions go with it.
  Awaitable<Result<std::int64_t, ApiError>> delete_runtime_channel(Uuid project_id, Uuid channel_id) const;
  // The App's enabled channel whose public id and launch key digest are these, or none.
  Awaitable<Result<std::optional<RuntimeChannelRow>, ApiError>> find_launch_channel(
      Uuid project_id, Uuid public_id, const crypto::Sha256Digest& launch_key_hash) const;
  // Deletes every expired launch session (of every App) and inserts the new one, atomically. The
  // insert's unique and foreign-key violations are Conflict and Invalid, as for a channel.
  Awaitable<Result<void, ApiError>> create_launch_session(NewLaunchSession session) const;

  // ---- Realtime sessions (realtime_sessions.cpp) ----
  // Deletes every expired realtime session (of every App), then inserts the new one and returns it:
  // two statements, not a transaction. The insert's unique and foreign-key violations are Conflict
  // and Invalid; a failed deletion is Database and stores nothing.
  Awaitable<Result<RealtimeSessionRow, ApiError>> insert_realtime_session(NewRealtimeSession session) const;
  // The App's unexpired session with this token digest whose creating API key (when it had one) is
  // not revoked; none otherwise. Expiry is compared with the database's own clock.
  Awaitable<Result<std::optional<RealtimeSessionRow>, ApiError>> find_realtime_session(
      const Uuid& project_id, const crypto::Sha256Digest& token_hash) const;

  // ---- Provider connections (provider_connections.cpp) ----
  // The operations that take a slug load the App first: NotFound for an unknown slug. Results never
  // carry the enciphered secrets, except get_provider_connection_with_secret's.
  // The App's connections, oldest first.
  Awaitable<Result<std::vector<ProviderConnectionRow>, ApiError>> list_provider_connections(
      std::string slug) const;
  // One connection by its exact key, with its enciphered secrets; NotFound.
  Awaitable<Result<ProviderConnectionSecretRow, ApiError>> get_provider_connection_with_secret(
      std::string slug, std::string provider_key) const;
  // The same for the App with this id, which the caller has loaded already: NotFound when it has no
  // connection of that key (or is gone).
  Awaitable<Result<ProviderConnectionSecretRow, ApiError>> get_project_provider_connection_with_secret(
      Uuid project_id, std::string provider_key) const;
  // Records a probe result: `status`, `last_checked_at` and `updated_at` move; NotFound for an unknown id.
  Awaitable<Result<ProviderConnectionRow, ApiError>> update_provider_connection_status(Uuid id,
                                                                                       std::string status) const;
  // Inserts the App's connection or replaces the content of the one with the same key, in one
  // statement; `id`, `created_at` and `last_checked_at` of an existing row stay.
  Awaitable<Result<ProviderConnectionRow, ApiError>> upsert_provider_connection(
      std::string slug, NewProviderConnection connection) const;
  // Conflict "Remove or move the agents using this provider before disconnecting it from the
  // project." while a capability or the source "providerKey" of any unarchived version of an
  // unarchived profile of the App names the key; NotFound when no row has it.
  Awaitable<Result<void, ApiError>> delete_provider_connection(Uuid project_id, std::string provider_key) const;

  // ---- What a gateway's provider sync reads and retires (gateway_provider_retirement.cpp) ----
  // Whether the App holds a connection under that exact key.
  Awaitable<Result<bool, ApiError>> provider_connection_exists(const Uuid& project_id,
                                                               const std::string& provider_key) const;
  // Retires what addressed a gateway's provider by its unscoped key `provider_key`, in one
  // transaction: archives the App's unarchived profiles that have a discovery-made binding under that
  // key and a managed active version; when it archived any, also removes the App's memberships of the
  // bindings of all such archived profiles and deletes the App's gateway-written connection under that
  // key unless the active version of an unarchived profile still names the key (source "providerKey"
  // or a capability). Nothing else is done when no profile was archived.
  Awaitable<Result<void, ApiError>> retire_unscoped_gateway_provider(const Uuid& project_id,
                                                                     const std::string& provider_key) const;

 private:
  Pools pools_;
};

}  // namespace wexo::server::db

namespace wexo::server {
using db::Database;
}
