#pragma once
// How an invocation route records its call: the endpoint trace and its root span are written
// "pending" before the provider runs and finished exactly once afterwards.
//
//   InvocationTrace trace{.request_id = invocation_id, .started = std::chrono::steady_clock::now()};
//   ... run ...
//   co_await finish_invocation_success(state.database, trace, completion, completion_start, usage, choices);

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/database.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// "unavailable" (AgentGatewayUnavailable, AgentDeploymentUnavailable), "rejected" (Backpressure),
// "timed_out" (Timeout), else "failed".
std::string_view trace_status_for_error(const ApiError& error);

// Whole milliseconds since `started` on the monotonic clock, saturating at the int64 maximum.
std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point started);

// Database::complete_endpoint_trace with the latency since `started`; never fails its caller: a
// failure is logged as a warning ("could not complete endpoint trace", target wexo_server::api).
asio::awaitable<void> complete_endpoint_trace(const db::Database& database, const Uuid& request_id, std::string status,
                                              std::chrono::steady_clock::time_point started,
                                              std::optional<Json> response, std::optional<std::string> error);

// One recorded invocation: the request id is also the root span's id.
struct InvocationTrace {
  Uuid request_id;
  std::chrono::steady_clock::time_point started;
};

// After a successful run: the span's completion start and usage, the span "completed" with
// `output_summary`, then the trace "completed" with the response. The provider has answered, so a
// failed span write is logged ("could not record span completion") and the answer still goes out;
// the trace is completed either way, and a write the store refused is made again later
// (retry_trace_completion). Returns the elapsed milliseconds stored on the span.
asio::awaitable<std::int64_t> finish_invocation_success(const db::Database& database, const InvocationTrace& trace,
                                                        const Json& response,
                                                        std::optional<std::int64_t> completion_start_ms,
                                                        std::optional<Json> usage, Json output_summary,
                                                        const std::string* response_text = nullptr);

// After a failed run: the span "failed" with the error's display text, then the trace with
// `trace_status` when given, else trace_status_for_error. Returns `error`, or the span write's
// database error (the trace is then left as it is).
asio::awaitable<ApiError> finish_invocation_failure(const db::Database& database, const InvocationTrace& trace,
                                                    ApiError error,
                                                    std::optional<std::string> trace_status = std::nullopt);

}  // namespace wexo::server::api
