#include "server/runtime_extensions/extension_records.hpp"

#include <utility>

#include "common/log/log.hpp"
#include "server/api/invocation/invocation_trace.hpp"

namespace wexo::server::runtime_extensions {

asio::awaitable<void> complete_extension_records(const db::Database& database, const Uuid& request_id,
                                                 std::chrono::steady_clock::time_point started, std::string status,
                                                 std::optional<Json> output, std::optional<std::string> error) {
  static spdlog::logger& log = log::get("wexo_server::runtime_extensions");
  auto completing_span =
      database.complete_trace_span(request_id, status, api::elapsed_ms_since(started), output, error);
  auto span = co_await std::move(completing_span);
  if (!span) {
    log.warn("could not complete runtime extension span error={} request_id={}", span.error().debug(), request_id);
  }
  auto completing_trace =
      database.complete_endpoint_trace(request_id, status, api::elapsed_ms_since(started), output, error);
  auto trace = co_await std::move(completing_trace);
  if (!trace) {
    log.warn("could not complete endpoint trace error={} request_id={}", trace.error().debug(), request_id);
  }
}

}  // namespace wexo::server::runtime_extensions
