#include "server/api/trace_observation_route.hpp"

#include <optional>
#include <string>
#include <utility>

#include "server/api/models/view_values.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/db/database.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> upload_runtime_trace_observations(
    const AppState& state, const net::HttpHeaders& headers,
    router::JsonBody<control::UploadRuntimeTraceObservations> body) {
  auto authenticating = auth::authenticate_gateway_credential(state, headers);
  WEXO_CO_TRY(const std::string gateway_id, co_await std::move(authenticating));
  control::UploadRuntimeTraceObservations& upload = *body;
  auto owning = state.database.get_trace_serving_gateway(upload.request_id);
  WEXO_CO_TRY(const std::optional<std::string> serving_gateway, co_await std::move(owning));
  if (!serving_gateway || *serving_gateway != gateway_id) co_return unexpected(ApiError::forbidden());

  telemetry::TraceObservationUpload observations{.events = std::move(upload.events),
                                                 .dropped_events = upload.dropped_events,
                                                 .root_input_summary = std::move(upload.root_input_summary),
                                                 .root_output_summary = std::move(upload.root_output_summary)};
  auto ingesting =
      telemetry::ingest_trace_observations(state.database, gateway_id, upload.request_id, std::move(observations));
  WEXO_CO_CHECK(co_await std::move(ingesting));
  Json reply = Json::object();
  reply["acceptedRequestId"] = uuid_json(upload.request_id);
  co_return reply;
}

}  // namespace wexo::server::api
