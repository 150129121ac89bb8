#pragma once
// POST /{project_slug}/v1/traces/{invocation_id}/feedback: an application's verdict on one of its
// invocations. Each item is stored on the invocation's trace as an "app_feedback" event under the
// root span and as the trace's "application" score of that event (replaced by later feedback of the
// same event, keeping its id), then offered without waiting to the gateway session that served the
// invocation when that session is still live and takes feedback. Path and body are read before
// the caller is authenticated.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/result.hpp"
#include "server/api/models/trace_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using FeedbackProjectSlug = router::Param<"project_slug">;
using FeedbackInvocationId = router::Param<"invocation_id", Uuid>;

// 201 {"invocationId", "liveForwarded", "observationId", "score", "traceId"}. The admin key may give
// feedback on any trace of the App; a deployment credential granting project:write on the traces of
// the Apps its subject owns (Forbidden for another owner's App); a project key must be the trace's App's (AgentAccessDenied),
// reach its profile when limited to selected profiles (AgentAccessDenied) and permit its
// capability kind (EndpointAccessDenied). NotFound for an unknown App or a request id without a
// trace of that App.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> submit_trace_feedback(
    const AppState& state, const net::HttpHeaders& headers, FeedbackProjectSlug slug,
    FeedbackInvocationId invocation_id, router::JsonBody<AppFeedbackInput> body);

}  // namespace wexo::server::api
