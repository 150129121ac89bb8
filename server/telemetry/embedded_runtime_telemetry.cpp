/*
 * Turns one batch from a gateway's runtime into rows of a trace, checking first and writing after.
 * The deployment and project decide whether the batch is accepted, then the trace is inserted, its
 * root span added if the trace is new, the observations ingested, and a terminal record completes
 * span and trace. Batches of one invocation meet on the same rows because both ids are derived
 * from the gateway and trace id, with no state kept in memory between calls. The steps are
 * separate awaited database calls, so an error return leaves the earlier ones in place.
 */
#include "server/telemetry/embedded_runtime_telemetry.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/time/timestamp.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/runtime_trace_id.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"

namespace wexo::server::telemetry {

namespace {

namespace wire = ::wexo::telemetry;

TelemetryIngestOutcome rejected(std::string message) {
  return {.kind = TelemetryIngestOutcome::Kind::rejected, .error = std::move(message)};
}
TelemetryIngestOutcome failed(const ApiError& error) {
  return {.kind = TelemetryIngestOutcome::Kind::failed, .error = error.display()};
}

// An enumerator without a case of its own would also leave the switch and be stored as "error".
std::string terminal_status(wire::RuntimeTelemetryTerminalStatus status) {
  switch (status) {
    case wire::RuntimeTelemetryTerminalStatus::completed: return "completed";
    case wire::RuntimeTelemetryTerminalStatus::cancelled: return "cancelled";
    case wire::RuntimeTelemetryTerminalStatus::error: break;
  }
  return "error";
}

// The pointer leads into the batch's own events, so it is valid only as long as the batch is. Null
// when the batch carries no such event, as a later batch of an invocation may not.
const wire::TraceInvocationStarted* first_invocation_started(const wire::RuntimeTelemetryBatch& batch) {
  for (const wire::TraceTelemetry& event : batch.events) {
    if (const auto* started = std::get_if<wire::TraceInvocationStarted>(&event)) return started;
  }
  return nullptr;
}

}  // namespace

asio::awaitable<TelemetryIngestOutcome> persist_embedded_runtime_telemetry(const db::Database& database,
                                                                           const std::string& gateway_id,
                                                                           const wire::RuntimeTelemetryBatch& batch,
                                                                           const Uuid& session_id) {
  auto listing = database.deployments_for_gateway(gateway_id);
  auto deployments = co_await std::move(listing);
  if (!deployments) co_return failed(deployments.error());
  // The search covers only this gateway's deployments, so another gateway's deployment id is
  // refused exactly like an unknown one.
  const auto deployment =
      std::find_if(deployments->begin(), deployments->end(),
                   [&](const db::RuntimeDeploymentRow& row) { return row.id == batch.deployment_id; });
  if (deployment == deployments->end()) {
    co_return rejected("runtime telemetry deployment is not assigned to this Gateway");
  }
  // Decided before the project is read: with tracing off, neither the slug nor the timestamp of
  // the batch is looked at, and the batch still counts as accepted.
  if (deployment->trace_mode == "off") co_return TelemetryIngestOutcome{.broadcast = false};
  auto reading = database.get_project(deployment->project_id);
  auto project = co_await std::move(reading);
  if (!project) co_return failed(project.error());
  if (batch.project_id != project->slug) co_return rejected("runtime telemetry project does not match its deployment");
  // Checked while the value is still unsigned; the bound lies far below INT64_MAX, so the cast to
  // a signed number for created_at keeps the value.
  if (batch.started_at_ms > kLastRuntimeTraceMs) co_return rejected("runtime telemetry timestamp is invalid");

  const wire::TraceInvocationStarted* started = first_invocation_started(batch);
  std::optional<std::string> provider_key;
  std::optional<std::string> capability_kind;
  // The key is stored in its gateway-scoped form, as the ingestion of the events scopes it too.
  // Without a start event both values stay empty, and the request document gets a null
  // runtimeProviderKey.
  if (started) {
    provider_key = db::scoped_provider_key(gateway_id, started->provider_key);
    capability_kind = started->capability;
  }
  Json request = Json::object();
  request["source"] = "embedded-runtime-live";
  request["gatewayId"] = gateway_id;
  request["deploymentId"] = batch.deployment_id.to_string();
  request["traceId"] = batch.trace_id;
  request["invocationId"] = batch.invocation_id;
  request["endpoint"] = batch.endpoint;
  request["agent"] = batch.agent_id;
  request["runtimeProviderKey"] = provider_key ? Json(*provider_key) : Json(nullptr);
  // The same gateway and trace id give the same pair in every batch, which is how a second batch
  // finds the trace of the first. The kind text keeps the two ids apart.
  const Uuid request_id = runtime_trace_id("request", gateway_id, batch.trace_id);
  const Uuid trace_id = runtime_trace_id("trace", gateway_id, batch.trace_id);

  const db::NewRuntimeEndpointTrace trace{.id = trace_id,
                                          .request_id = request_id,
                                          .project_id = project->id,
                                          .gateway_session_id = session_id,
                                          .operation = "runtime.invoke",
                                          .provider_key = provider_key,
                                          .capability_kind = capability_kind,
                                          .request = request,
                                          .created_at = from_unix_ms(static_cast<std::int64_t>(batch.started_at_ms))};
  auto inserting = database.insert_runtime_endpoint_trace(trace);
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return failed(inserted.error());
  // A count of 1 means this batch created the trace, so the root span is added once. For a later
  // batch of the same trace the insert reports no new row and the existing span is kept.
  if (*inserted == 1) {
    // The root span takes the request id as its own id; the completion below relies on this when
    // it passes request_id to complete_trace_span.
    db::NewTraceSpan root{.id = request_id,
                          .trace_id = trace_id,
                          .name = "runtime.invoke",
                          .kind = "embedded_runtime",
                          .observation_type = "generation",
                          .provider_key = provider_key,
                          .capability_kind = capability_kind,
                          .input_summary = request};
    root.attributes["deploymentId"] = batch.deployment_id.to_string();
    root.attributes["live"] = true;
    auto adding = database.insert_trace_span(root);
    auto added = co_await std::move(adding);
    if (!added) co_return failed(added.error());
  }

  // A batch that only announces a start or an end has nothing to ingest and skips the validation
  // and root span lookup.
  if (!batch.events.empty() || batch.root_input_summary || batch.root_output_summary) {
    TraceObservationUpload upload{.events = batch.events,
                                  .dropped_events = batch.dropped_events,
                                  .root_input_summary = batch.root_input_summary,
                                  .root_output_summary = batch.root_output_summary};
    // Runs after the root span is in place, because the ingestion looks that span up by the
    // request id and writes nothing when it finds none.
    auto ingesting = ingest_trace_observations(database, gateway_id, request_id, std::move(upload));
    auto ingested = co_await std::move(ingesting);
    if (!ingested) co_return failed(ingested.error());
  }

  if (batch.terminal) {
    const wire::RuntimeTelemetryTerminal& terminal = *batch.terminal;
    // The reported duration is unsigned and the stored one signed: 9223372036854775807 still fits,
    // one more would not survive the cast.
    if (terminal.duration_ms > static_cast<std::uint64_t>(INT64_MAX)) {
      co_return rejected("runtime telemetry duration is invalid");
    }
    const std::string status = terminal_status(terminal.status);
    const auto duration_ms = static_cast<std::int64_t>(terminal.duration_ms);
    // Named: the completions hold their arguments by reference until awaited.
    const std::optional<Json> no_output;
    // Span first, then trace, both with the same status, duration and error, so the two rows agree
    // on the outcome. If the span fails, the trace is not completed by this batch.
    auto completing_span = database.complete_trace_span(request_id, status, duration_ms, no_output, terminal.error);
    auto span_done = co_await std::move(completing_span);
    if (!span_done) co_return failed(span_done.error());
    auto completing_trace =
        database.complete_endpoint_trace(request_id, status, duration_ms, no_output, terminal.error);
    auto trace_done = co_await std::move(completing_trace);
    if (!trace_done) co_return failed(trace_done.error());
  }
  co_return TelemetryIngestOutcome{.broadcast = true};
}

// The arguments are held by reference across the suspension, so the caller keeps them alive until
// the result arrives. Note that the batch and session id change places in the inner call.
asio::awaitable<TelemetryIngestOutcome> ingest_runtime_telemetry(const AppState& state, const std::string& gateway_id,
                                                                 const Uuid& session_id,
                                                                 const wire::RuntimeTelemetryBatch& batch) {
  auto persisting = persist_embedded_runtime_telemetry(state.database, gateway_id, batch, session_id);
  co_return co_await std::move(persisting);
}

}  // namespace wexo::server::telemetry
