#include "server/api/trace_observation_route.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/api/models/view_values.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/db/trace_rows.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"

namespace wexo::server::api {

namespace {

// The credential's last use, recorded on its own where the upload writes nothing else.
asio::awaitable<Result<Json, ApiError>> touched_then(const AppState& state, const crypto::Sha256Digest& digest,
                                                     Result<Json, ApiError> answer) {
  WEXO_CO_CHECK(co_await state.database.touch_gateway_credential(digest));
  co_return answer;
}

Json accepted(const Uuid& request_id) {
  Json reply = Json::object();
  reply["acceptedRequestId"] = uuid_json(request_id);
  return reply;
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> upload_runtime_trace_observations(
    const AppState& state, const net::HttpHeaders& headers,
    router::JsonBody<control::UploadRuntimeTraceObservations> body) {
  // One read for the credential, the serving gateway and the root span; one write (the credential's
  // last use with the observations, in one transaction).
  WEXO_CO_TRY(const crypto::Sha256Digest digest, auth::presented_gateway_credential_digest(state, headers));
  control::UploadRuntimeTraceObservations& upload = *body;
  auto finding = state.database.find_trace_observation_target(digest, upload.request_id);
  WEXO_CO_TRY(std::optional<db::TraceObservationTarget> target, co_await std::move(finding));
  if (!target) co_return unexpected(ApiError::forbidden());
  if (target->serving_gateway_id != target->gateway_id) {
    co_return co_await touched_then(state, digest, unexpected(ApiError::forbidden()));
  }

  telemetry::TraceObservationUpload observations{.events = std::move(upload.events),
                                                 .dropped_events = upload.dropped_events,
                                                 .root_input_summary = std::move(upload.root_input_summary),
                                                 .root_output_summary = std::move(upload.root_output_summary)};
  if (auto prepared = telemetry::prepare_trace_observations(target->gateway_id, observations); !prepared) {
    co_return co_await touched_then(state, digest, unexpected(std::move(prepared).error()));
  }
  if (!target->root) co_return co_await touched_then(state, digest, accepted(upload.request_id));
  std::vector<db::TraceTelemetryWrite> first{{db::GatewayCredentialUse{digest}}};
  auto storing = telemetry::store_trace_observations(state.database, upload.request_id, observations, *target->root,
                                                     std::move(first));
  WEXO_CO_CHECK(co_await std::move(storing));
  co_return accepted(upload.request_id);
}

}  // namespace wexo::server::api
