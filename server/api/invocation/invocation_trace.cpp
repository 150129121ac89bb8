#include "server/api/invocation/invocation_trace.hpp"

#include <limits>

#include "common/json/member.hpp"
#include "common/log/log.hpp"

namespace wexo::server::api {

namespace {

spdlog::logger& api_log() {
  static spdlog::logger& logger = log::get("wexo_server::api");
  return logger;
}

}  // namespace

Json model_parameters_of(const Json& config) {
  Json parameters = Json::object();
  for (const std::string_view key : kModelParameterKeys) {
    if (const Json* value = json::find_member(config, key)) parameters[std::string(key)] = *value;
  }
  return parameters;
}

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
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) return 0;
  return std::min<std::int64_t>(ms, std::numeric_limits<std::int64_t>::max());
}

asio::awaitable<void> complete_endpoint_trace(const db::Database& database, const Uuid& request_id,
                                              std::string status, std::chrono::steady_clock::time_point started,
                                              std::optional<Json> response, std::optional<std::string> error) {
  auto completing = database.complete_endpoint_trace(request_id, status, elapsed_ms_since(started), response, error);
  auto completed = co_await std::move(completing);
  if (!completed) {
    api_log().warn("could not complete endpoint trace error={} request_id={}", completed.error().debug(), request_id);
  }
}

asio::awaitable<std::int64_t> finish_invocation_success(const db::Database& database, const InvocationTrace& trace,
                                                const Json& response, std::optional<std::int64_t> completion_start_ms,
                                                std::optional<Json> usage, Json output_summary) {
  const std::int64_t elapsed = elapsed_ms_since(trace.started);
  auto updating = database.update_span_completion(trace.request_id, completion_start_ms, usage);
  auto updated = co_await std::move(updating);
  if (!updated) {
    api_log().warn("could not record span completion error={} request_id={}", updated.error().debug(),
                   trace.request_id);
  }
  // The database methods take their arguments by reference: every one is a named local here.
  const std::string completed_status = "completed";
  const std::optional<std::string> no_error;
  const std::optional<Json> summary = std::move(output_summary);
  auto completing = database.complete_trace_span(trace.request_id, completed_status, elapsed, summary, no_error);
  auto completed = co_await std::move(completing);
  if (!completed) {
    api_log().warn("could not record span completion error={} request_id={}", completed.error().debug(),
                   trace.request_id);
  }
  auto finishing = complete_endpoint_trace(database, trace.request_id, "completed", trace.started, response,
                                           std::nullopt);
  co_await std::move(finishing);
  co_return elapsed;
}

asio::awaitable<ApiError> finish_invocation_failure(const db::Database& database, const InvocationTrace& trace,
                                                    ApiError error, std::optional<std::string> trace_status) {
  const std::optional<std::string> text = error.display();
  const std::string failed_status = "failed";
  const std::optional<Json> no_summary;
  auto completing =
      database.complete_trace_span(trace.request_id, failed_status, elapsed_ms_since(trace.started), no_summary, text);
  auto completed = co_await std::move(completing);
  if (!completed) co_return std::move(completed).error();
  std::string status = trace_status ? std::move(*trace_status) : std::string(trace_status_for_error(error));
  auto finishing = complete_endpoint_trace(database, trace.request_id, std::move(status),
                                           trace.started, std::nullopt, text);
  co_await std::move(finishing);
  co_return error;
}

}  // namespace wexo::server::api
