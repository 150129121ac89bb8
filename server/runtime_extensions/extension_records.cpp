/*
 * Closes the records of one extension call by packing a single outcome and awaiting one database
 * call. The result reports on the span and the trace separately, and failures go to the log, which
 * is why the coroutine returns nothing to its caller.
 */
#include "server/runtime_extensions/extension_records.hpp"

#include <utility>

#include "common/log/log.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/db/trace_rows.hpp"

namespace wexo::server::runtime_extensions {

// The database and the request id are references, so the caller must keep both alive until the
// await ends; the other arguments are held by value.
asio::awaitable<void> complete_extension_records(const db::Database& database, const Uuid& request_id,
                                                 std::chrono::steady_clock::time_point started, std::string status,
                                                 std::optional<Json> output, std::optional<std::string> error) {
  static spdlog::logger& log = log::get("wexo_server::runtime_extensions");
  // Both rows in one write: the span first, then the trace whatever the span's write did.
  const std::int64_t elapsed = api::elapsed_ms_since(started);
  // The response points into the output parameter, so output must not be moved or reset before the
  // await below finishes; without an output it is null.
  const db::EndpointTraceOutcome outcome{.request_id = request_id,
                                         .completion_start_ms = std::nullopt,
                                         .usage = std::nullopt,
                                         .span_status = status,
                                         .duration_ms = elapsed,
                                         .output_summary = output,
                                         .span_error = error,
                                         .trace_status = status,
                                         .latency_ms = elapsed,
                                         .response = output ? &*output : nullptr,
                                         .trace_error = error,
                                         .trace_after_span = false};
  auto finishing = database.finish_endpoint_trace(outcome);
  const db::EndpointTraceWrites writes = co_await std::move(finishing);
  if (!writes.span) {
    log.warn("could not complete runtime extension span error={} request_id={}", writes.span.error().debug(),
             request_id);
  }
  // The trace result is optional: an absent one is passed over silently, and only a present,
  // failed one is logged.
  if (writes.trace && !*writes.trace) {
    log.warn("could not complete endpoint trace error={} request_id={}", writes.trace->error().debug(), request_id);
  }
}

}  // namespace wexo::server::runtime_extensions
