// The endpoint traces of gateway runtimes, whose ids and times the gateway's records decide.
#include "server/db/database.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_redaction.hpp"

namespace wexo::server::db {

// Recording the same `request_id` again gives 0 and leaves the first row unchanged, so a repeated
// record does no harm. Other constraint failures, such as a reused `id` under a new `request_id`,
// come back as Database.
Awaitable<Result<std::int64_t, ApiError>> Database::insert_runtime_endpoint_trace(
    const NewRuntimeEndpointTrace& trace) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO endpoint_traces (id, request_id, project_id, gateway_session_id, operation, provider_key, "
      "capability_kind, status, latency_ms, request, created_at, completed_at, server_instance_id) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) ON CONFLICT (request_id) DO NOTHING");
  // Redaction comes before binding, so the request is stored only in its redacted form; bind this
  // copy, never `trace.request`.
  const Json request = telemetry::redact_json_value(trace.request, 0);
  co_return co_await execute(pool(), q, trace.id, trace.request_id, trace.project_id, trace.gateway_session_id,
                             trace.operation, trace.provider_key, trace.capability_kind, trace.status, trace.latency_ms,
                             request, trace.created_at, trace.completed_at, server_instance_id());
}

}  // namespace wexo::server::db
