#pragma once
// POST /v1/agent-gateway/runtime-trace-observations: an Agent Gateway's trace observations of one
// invocation it served (telemetry events, dropped-event count, input and output summaries), with
// its device token as bearer token. The body is read before the token is checked.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "gateway/control/upload_records.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

// 200 {"acceptedRequestId"}. Forbidden unless the request's trace was served through a session of
// the calling gateway (any of its sessions whose row remains); then the upload is ingested
// (telemetry::TraceObservationUploadPlan, in one step with its read:
// Database::write_trace_observation_upload) and its failures are answered as they are.
asio::awaitable<Result<Json, ApiError>> upload_runtime_trace_observations(
    const AppState& state, const net::HttpHeaders& headers,
    router::JsonBody<control::UploadRuntimeTraceObservations> body);

}  // namespace wexo::server::api
