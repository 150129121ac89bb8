#include "server/api/trace_observation_route.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "server/api/models/view_values.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_observation_upload_plan.hpp"

namespace wexo::server::api {

namespace {

Json accepted(const Uuid& request_id) {
  Json reply = Json::object();
  reply["acceptedRequestId"] = uuid_json(request_id);
  return reply;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> upload_runtime_trace_observations(
    const AppState& state, const net::HttpHeaders& headers,
    router::JsonBody<control::UploadRuntimeTraceObservations> body) {
  // One step where the writes run: the read of the credential, the serving gateway and the root
  // span, then the writes it calls for (the credential's last use with the observations) in one
  // transaction.
  WEXO_CO_TRY(const crypto::Sha256Digest digest, auth::presented_gateway_credential_digest(state, headers));
  control::UploadRuntimeTraceObservations& upload = *body;
  const Uuid request_id = upload.request_id;
  auto plan = std::make_shared<telemetry::TraceObservationUploadPlan>(
      digest, request_id,
      telemetry::TraceObservationUpload{.events = std::move(upload.events),
                                        .dropped_events = upload.dropped_events,
                                        .root_input_summary = std::move(upload.root_input_summary),
                                        .root_output_summary = std::move(upload.root_output_summary)});
  auto writing = state.database.write_trace_observation_upload(
      digest, request_id,
      [plan](const std::optional<db::TraceObservationTarget>& target) { return plan->writes_for(target); });
  WEXO_CO_CHECK(co_await std::move(writing));
  // The writes succeed only once the plan has run; refused should it not have.
  if (!plan->answer()) co_return unexpected(ApiError::forbidden());
  WEXO_CO_CHECK(*plan->answer());
  co_return accepted(request_id);
}

}  // namespace wexo::server::api
