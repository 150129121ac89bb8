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
//
// The class is one handle; its methods are declared by area, each area in a header of its own
// beside the files that define them (server/db/database_apps.hpp, database_traces.hpp, ...), which
// the class body below includes. A new method goes into its area's header.

#include <cstdint>
#include <functional>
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

class ServerInstance;  // server/db/server_instance.hpp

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
struct ProfileVersionChoices;         // server/db/profile_rows.hpp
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
struct NewRuntimeEndpointTrace;       // server/db/trace_rows.hpp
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

// The writes of an observation upload, from what its read found (Database::write_trace_observation_upload).
using TraceObservationPlan =
    std::function<std::vector<TraceTelemetryWrite>(const std::optional<TraceObservationTarget>& target)>;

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
  // The Server process this handle writes for (server/db/server_instance.hpp), held from start-up on:
  // the calls it opens and the gateway sessions it registers carry its id. None (the handle of a
  // tool or a test): they carry none.
  const std::optional<Uuid>& server_instance_id() const { return server_instance_id_; }
  void hold_server_instance(std::shared_ptr<ServerInstance> instance);
  // Removes the rows of server_instances of processes gone: on PostgreSQL those whose lock no session
  // holds, on SQLite every one but this handle's own. The number removed.
  Awaitable<Result<std::int64_t, ApiError>> forget_stopped_server_instances() const;
  // Marks every Agent Gateway session still recorded as connected to no running Server process (its
  // process's row is gone, or it names none) as disconnected, now. Sessions of running processes,
  // this handle's own among them, are left alone.
  Awaitable<Result<void, ApiError>> mark_gateway_sessions_disconnected() const;
  // forget_stopped_server_instances, then, when it removed any, mark_gateway_sessions_disconnected
  // and fail_unfinished_traces. The number of processes found gone.
  Awaitable<Result<std::int64_t, ApiError>> reconcile_stopped_server_instances() const;
  // SELECT 1, its result discarded: any failure of the pool or the statement is Database.
  Awaitable<Result<void, ApiError>> ping() const;

  // Closes the pool: waiters fail, idle connections close. A held server instance lets go of its
  // place (server/db/server_instance.hpp).
  void close() const;

#define WEXO_DATABASE_CLASS_BODY
  // Apps and deployments
#include "server/db/database_apps.hpp"
  // Guest Apps
#include "server/db/database_guest_apps.hpp"
  // Runtime releases, apply states and gateway placement
#include "server/db/database_releases.hpp"
  // Agent Gateway authorizations
#include "server/db/database_gateway_authorizations.hpp"
  // Enrollment tokens
#include "server/db/database_enrollments.hpp"
  // Enrollment and pairing consumption
#include "server/db/database_admission.hpp"
  // Pairing requests
#include "server/db/database_pairing_requests.hpp"
  // Bindings and endpoints
#include "server/db/database_bindings.hpp"
  // Binding and endpoint writes
#include "server/db/database_binding_writes.hpp"
  // Endpoint resolution and App memberships
#include "server/db/database_endpoint_resolution.hpp"
  // Agent Gateway sessions
#include "server/db/database_gateway_sessions.hpp"
  // What a live gateway session writes
#include "server/db/database_gateway_session_writes.hpp"
  // Agent profiles
#include "server/db/database_profiles.hpp"
  // Discovered agents
#include "server/db/database_discovered_agents.hpp"
  // Traces
#include "server/db/database_traces.hpp"
  // Trace observations and gateway telemetry
#include "server/db/database_trace_observations.hpp"
  // Project API keys
#include "server/db/database_api_keys.hpp"
  // Runtime comparisons
#include "server/db/database_comparisons.hpp"
  // Runtime extension bindings
#include "server/db/database_runtime_extensions.hpp"
  // Launch channels and launch sessions
#include "server/db/database_runtime_channels.hpp"
  // Realtime sessions
#include "server/db/database_realtime_sessions.hpp"
  // Provider connections
#include "server/db/database_provider_connections.hpp"
  // What a gateway's provider sync reads and retires
#include "server/db/database_provider_retirement.hpp"
#undef WEXO_DATABASE_CLASS_BODY

 private:
  Pools pools_;
  std::optional<Uuid> server_instance_id_;
  std::shared_ptr<ServerInstance> server_instance_;
};

}  // namespace wexo::server::db

namespace wexo::server {
using db::Database;
}
