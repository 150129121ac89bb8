#pragma once
// The six read-only trace routes: the global set under /v1/traces (the admin key alone) and the App
// set under /v1/apps/{slug}/traces (the App's operators and its project API keys with `project`
// access, a selected-profile key seeing only its profiles' traces). Query and path are read before
// any guard; the lists page with a cursor of (createdAt, traceId) and fill gateway details from the
// latest gateway sessions.

#include <cstdint>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "server/api/models/trace_models.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/db/trace_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/router/extractors.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

using TraceId = router::Param<"id", Uuid>;
using TraceAppSlug = router::Param<"slug">;
using TraceListParams = router::Query<TraceListQuery>;

// The first failing rule as Invalid: the cursor given whole or not at all, `from` before `to`, and
// an exact lookup (requestId, traceId) without dates or cursor.
Result<void, ApiError> validate_trace_list_query(const TraceListQuery& query);

// Completes the gateway details of rows whose session is unknown or gone: the gateway id falls back
// to the request's "gatewayId" text, then the newest of `sessions` (newest first) of that gateway
// gives a missing name (metadata "name", else the id) and metadata. Rows keep their order.
void fill_trace_gateway_details(std::vector<db::EndpointTraceListRow>& rows,
                                const std::vector<db::GatewaySessionRow>& sessions);

// {"nextCursor", "traces"}: the first `page_size` rows up to the first one past the page's byte
// budget, with a cursor naming the last of them when more rows came back.
Json trace_list_response(std::vector<db::EndpointTraceListRow> rows, std::int64_t page_size);

// GET /v1/traces, /v1/traces/{id}/spans, /v1/traces/{id}/scores. The lists take a turn of
// trace_list_turns.hpp for building their page, or answer 503 when none comes in time.
asio::awaitable<Result<net::HttpResponse, ApiError>> list_all_traces(const AppState& state,
                                                                     const net::HttpHeaders& headers,
                                                                     TraceListParams query);
asio::awaitable<Result<Json, ApiError>> list_any_trace_spans(const AppState& state, const net::HttpHeaders& headers,
                                                             TraceId id);
asio::awaitable<Result<Json, ApiError>> list_any_trace_scores(const AppState& state, const net::HttpHeaders& headers,
                                                              TraceId id);

// GET /v1/apps/{slug}/traces, .../traces/{id}/spans, .../traces/{id}/scores. A trace outside the
// access (another App's, none's, another profile's) is NotFound like a missing one.
asio::awaitable<Result<net::HttpResponse, ApiError>> list_app_traces(const AppState& state,
                                                                     const net::HttpHeaders& headers, TraceAppSlug slug,
                                                                     TraceListParams query);
asio::awaitable<Result<Json, ApiError>> list_app_trace_spans(const AppState& state, const net::HttpHeaders& headers,
                                                             TraceAppSlug slug, TraceId id);
asio::awaitable<Result<Json, ApiError>> list_app_trace_scores(const AppState& state, const net::HttpHeaders& headers,
                                                              TraceAppSlug slug, TraceId id);

}  // namespace wexo::server::api
