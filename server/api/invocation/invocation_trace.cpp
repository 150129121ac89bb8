/*
 * Records the end of an invocation in the database. The two finishers each describe the span and
 * the trace in one EndpointTraceOutcome, pass it to finish_endpoint_trace and then judge the
 * separate results it returns. After a success, failed writes are logged and handed to a retry;
 * after a failure, a failed span write replaces the error given to the caller.
 * complete_endpoint_trace closes a trace alone, without a span. All durations are counted from the
 * same `started` point through elapsed_ms_since.
 */
#include "server/api/invocation/invocation_trace.hpp"

#include <limits>

#include <boost/asio/this_coro.hpp>

#include "common/log/log.hpp"
#include "server/api/invocation/trace_completion_retry.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::api {

namespace {

// The logger is looked up on the first call and the reference reused afterwards; the language
// makes that first initialization thread-safe.
spdlog::logger& api_log() {
  static spdlog::logger& logger = log::get("wexo_server::api");
  return logger;
}

}  // namespace

// The returned views point at string literals, so they stay valid after `error` is gone. A kind
// without its own case falls to "failed", so a new ApiError kind needs a case only if it should
// read otherwise.
std::string_view trace_status_for_error(const ApiError& error) {
  switch (error.kind()) {
    case ApiError::Kind::AgentGatewayUnavailable:
    case ApiError::Kind::AgentDeploymentUnavailable: return "unavailable";
    case ApiError::Kind::Backpressure: return "rejected";
    case ApiError::Kind::Timeout: return "timed_out";
    default: return "failed";
  }
}

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The cast drops the fraction: 1,999 microseconds give 1, and anything under a millisecond gives
  // 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A `started` later than now counts as 0, so no negative duration is stored.
  if (ms < 0) return 0;
  return std::min<std::int64_t>(ms, std::numeric_limits<std::int64_t>::max());
}

// request_id and database are references and an awaitable starts only when awaited, so both must
// live until this call has finished.
asio::awaitable<void> complete_endpoint_trace(const db::Database& database, const Uuid& request_id, std::string status,
                                              std::chrono::steady_clock::time_point started,
                                              std::optional<Json> response, std::optional<std::string> error) {
  // The latency is taken while the arguments are built, before the write begins, so the time spent
  // on the database isn't counted.
  auto completing = database.complete_endpoint_trace(request_id, status, elapsed_ms_since(started), response, error);
  auto completed = co_await std::move(completing);
  if (!completed) {
    api_log().warn("could not complete endpoint trace error={} request_id={}", completed.error().debug(), request_id);
  }
}

asio::awaitable<std::int64_t> finish_invocation_success(const db::Database& database, const InvocationTrace& trace,
                                                        const Json& response,
                                                        std::optional<std::int64_t> completion_start_ms,
                                                        std::optional<Json> usage, Json output_summary,
                                                        const std::string* response_text) {
  // Taken once before the writes and used both for the span's duration and as the return value, so
  // the two agree. latency_ms is a second reading and may be slightly larger.
  const std::int64_t elapsed = elapsed_ms_since(trace.started);
  // The outcome holds the address of `response` and the caller's response_text pointer, so both
  // must stay alive while finish_endpoint_trace is awaited.
  const db::EndpointTraceOutcome outcome{.request_id = trace.request_id,
                                         .completion_start_ms = completion_start_ms,
                                         .usage = std::move(usage),
                                         .span_status = "completed",
                                         .duration_ms = elapsed,
                                         .output_summary = std::move(output_summary),
                                         .span_error = std::nullopt,
                                         .trace_status = "completed",
                                         .latency_ms = elapsed_ms_since(trace.started),
                                         .response = &response,
                                         .response_text = response_text,
                                         .trace_error = std::nullopt,
                                         .trace_after_span = false};
  auto finishing = database.finish_endpoint_trace(outcome);
  const db::EndpointTraceWrites writes = co_await std::move(finishing);
  // Becomes false when one of the three writes fails. If the span fails and the trace succeeds,
  // there is one warning and the whole outcome goes to the retry.
  bool written = true;
  // Goes through the addresses of both span results so that none is copied, and checks both, so
  // one call can log two warnings.
  for (const Result<void, ApiError>* span_write : {&writes.span_completion, &writes.span}) {
    if (!*span_write) {
      written = false;
      api_log().warn("could not record span completion error={} request_id={}", span_write->error().debug(),
                     trace.request_id);
    }
  }
  // The trace result is optional: the first test asks whether there is one, the second whether it
  // succeeded. An absent result isn't counted as a failure here.
  if (writes.trace && !*writes.trace) {
    written = false;
    api_log().warn("could not complete endpoint trace error={} request_id={}", writes.trace->error().debug(),
                   trace.request_id);
  }
  // The call is answered all the same; its trace is completed once the store takes the writes.
  if (!written) retry_trace_completion(co_await asio::this_coro::executor, database, outcome, response);
  co_return elapsed;
}

asio::awaitable<ApiError> finish_invocation_failure(const db::Database& database, const InvocationTrace& trace,
                                                    ApiError error, std::optional<std::string> trace_status) {
  // The text is taken while `error` is intact and serves both the span and the trace, so the two
  // records tell the same story.
  std::optional<std::string> text = error.display();
  // A status given by the caller wins over the one derived from the error. Without one, a
  // Backpressure error gives the trace "rejected", while its span still says "failed".
  std::string status = trace_status ? std::move(*trace_status) : std::string(trace_status_for_error(error));
  // trace_after_span is true here and false on success: the trace write depends on the span write,
  // which is why its result may be absent below.
  const db::EndpointTraceOutcome outcome{.request_id = trace.request_id,
                                         .completion_start_ms = std::nullopt,
                                         .usage = std::nullopt,
                                         .span_status = "failed",
                                         .duration_ms = elapsed_ms_since(trace.started),
                                         .output_summary = std::nullopt,
                                         .span_error = text,
                                         .trace_status = std::move(status),
                                         .latency_ms = elapsed_ms_since(trace.started),
                                         .response = nullptr,
                                         .response_text = nullptr,
                                         .trace_error = text,
                                         .trace_after_span = true};
  auto finishing = database.finish_endpoint_trace(outcome);
  db::EndpointTraceWrites writes = co_await std::move(finishing);
  // Must come before the trace check: when the span write fails, the caller gets the database
  // error in place of the invocation's own.
  if (!writes.span) co_return std::move(writes.span).error();
  // A failed trace write is only logged, so the caller still receives the error that ended the
  // invocation.
  if (writes.trace && !*writes.trace) {
    api_log().warn("could not complete endpoint trace error={} request_id={}", writes.trace->error().debug(),
                   trace.request_id);
  }
  co_return error;
}

}  // namespace wexo::server::api
