#include "server/api/runtime_trace_upload_route.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/time/timestamp.hpp"
#include "server/api/models/view_values.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/runtime_trace_id.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kMaxRuntimeTraceBatch = 100;

// Where a batch goes: the App owning the deployment and the gateway's live session, if any.
struct BatchTarget {
  std::string gateway_id;
  Uuid deployment_id;
  db::ProjectRecord project;
  std::optional<Uuid> session_id;
};

Json request_object(const BatchTarget& target, const runtime::RuntimeTraceRecord& record) {
  Json request = Json::object();
  request["source"] = "embedded-runtime";
  request["gatewayId"] = target.gateway_id;
  request["deploymentId"] = uuid_json(target.deployment_id);
  request["traceId"] = record.id;
  request["invocationId"] = record.invocation_id;
  request["endpoint"] = record.endpoint;
  request["agent"] = optional_json(record.agent);
  return request;
}

// Stores one record: its trace and root span when new, then the outcome of both.
asio::awaitable<Result<void, ApiError>> store_runtime_trace(const db::Database& database, const BatchTarget& target,
                                                            const runtime::RuntimeTraceRecord& record) {
  if (auto valid = record.validate(); !valid) co_return unexpected(ApiError::invalid(valid.error().message()));
  if (record.project_id != target.project.slug) co_return unexpected(ApiError::forbidden());
  if (record.created_at_ms > telemetry::kLastRuntimeTraceMs) {
    co_return unexpected(ApiError::invalid("runtime trace timestamp is invalid"));
  }
  const Timestamp created_at = from_unix_ms(static_cast<std::int64_t>(record.created_at_ms));
  const auto duration_ms = static_cast<std::int64_t>(record.duration_ms);
  const Json request = request_object(target, record);
  const Uuid request_id = telemetry::runtime_trace_id("request", target.gateway_id, record.id);
  const Uuid trace_id = telemetry::runtime_trace_id("trace", target.gateway_id, record.id);

  const db::NewRuntimeEndpointTrace trace{.id = trace_id,
                                          .request_id = request_id,
                                          .project_id = target.project.id,
                                          .gateway_session_id = target.session_id,
                                          .operation = "runtime.invoke",
                                          .provider_key = record.provider,
                                          .capability_kind = record.capability,
                                          .status = record.status,
                                          .latency_ms = duration_ms,
                                          .request = request,
                                          .created_at = created_at,
                                          .completed_at = created_at};
  auto inserting = database.insert_runtime_endpoint_trace(trace);
  WEXO_CO_TRY(const std::int64_t inserted, co_await std::move(inserting));
  if (inserted == 1) {
    db::NewTraceSpan root{.id = request_id,
                          .trace_id = trace_id,
                          .name = "runtime.invoke",
                          .kind = "embedded_runtime",
                          .observation_type = "generation",
                          .provider_key = record.provider,
                          .capability_kind = record.capability,
                          .input_summary = request};
    root.attributes["deploymentId"] = uuid_json(target.deployment_id);
    auto adding = database.insert_trace_span(root);
    WEXO_CO_CHECK(co_await std::move(adding));
  }
  // Named: the completions hold their arguments by reference until awaited.
  const std::optional<Json> no_output;
  const std::optional<std::string> no_error;
  auto completing_span = database.complete_trace_span(request_id, record.status, duration_ms, no_output, no_error);
  WEXO_CO_CHECK(co_await std::move(completing_span));
  auto completing_trace = database.complete_endpoint_trace(request_id, record.status, duration_ms, no_output, no_error);
  WEXO_CO_CHECK(co_await std::move(completing_trace));
  co_return Result<void, ApiError>();
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> upload_runtime_traces(const AppState& state, const net::HttpHeaders& headers,
                                                              router::JsonBody<control::UploadRuntimeTraces> body) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(std::string gateway_id, co_await std::move(authenticating));
  const control::UploadRuntimeTraces& upload = *body;
  if (upload.traces.empty() || upload.traces.size() > kMaxRuntimeTraceBatch) {
    co_return unexpected(ApiError::invalid("runtime trace batches must contain between 1 and 100 records"));
  }

  auto listing = state.database.deployments_for_gateway(gateway_id);
  WEXO_CO_TRY(const std::vector<db::RuntimeDeploymentRow> deployments, co_await std::move(listing));
  const auto deployment =
      std::find_if(deployments.begin(), deployments.end(),
                   [&](const db::RuntimeDeploymentRow& row) { return row.id == upload.deployment_id; });
  if (deployment == deployments.end() || deployment->trace_mode == "off") co_return unexpected(ApiError::forbidden());
  auto reading = state.database.get_project(deployment->project_id);
  WEXO_CO_TRY(db::ProjectRecord project, co_await std::move(reading));
  auto looking = state.relay.session_for_gateway(gateway_id);
  std::optional<Uuid> session_id = co_await std::move(looking);

  const BatchTarget target{.gateway_id = std::move(gateway_id),
                           .deployment_id = deployment->id,
                           .project = std::move(project),
                           .session_id = session_id};
  Json accepted = Json::array();
  for (const runtime::RuntimeTraceRecord& record : upload.traces) {
    auto storing = store_runtime_trace(state.database, target, record);
    WEXO_CO_CHECK(co_await std::move(storing));
    accepted.push_back(record.id);
  }
  Json reply = Json::object();
  reply["acceptedTraceIds"] = std::move(accepted);
  co_return reply;
}

}  // namespace wexo::server::api
