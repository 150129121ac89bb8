#include "server/runtime_extensions/runtime_rpc_route.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "common/log/log.hpp"
#include "server/api/invocation/invocation_trace.hpp"
#include "server/auth/random_secret.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/trace_rows.hpp"
#include "server/runtime_extensions/extension_records.hpp"
#include "server/runtime_extensions/runtime_caller.hpp"
#include "server/runtime_extensions/runtime_extension_call.hpp"
#include "server/runtime_extensions/runtime_rpc.hpp"

namespace wexo::server::runtime_extensions {

namespace {

constexpr std::string_view kUnavailableError = "runtime extension unavailable";

spdlog::logger& extensions_log() {
  static spdlog::logger& logger = log::get("wexo_server::runtime_extensions");
  return logger;
}

db::NewEndpointTrace rpc_trace(const ResolvedProjectRuntime& runtime, const Uuid& request_id, const std::string& method,
                               const Json& request) {
  db::NewEndpointTrace trace;
  trace.request_id = request_id;
  trace.project_id = runtime.project.id;
  trace.operation = "runtime.rpc";
  trace.capability_kind = "runtime";
  trace.selection_key = method;
  trace.request = request;
  return trace;
}

db::NewTraceSpan rpc_span(const ResolvedProjectRuntime& runtime, const Uuid& request_id, const std::string& method) {
  db::NewTraceSpan span;
  span.id = request_id;
  span.name = "runtime.extension";
  span.kind = "runtime_extension";
  span.observation_type = "span";
  span.capability_kind = "runtime.rpc";
  span.input_summary = Json::object({{"method", method}});
  span.attributes =
      Json::object({{"extensionId", runtime.extension.id()}, {"releaseRef", *runtime.setting.active_release_ref}});
  return span;
}

bool is_error_reply(const Json& reply) { return reply.is_object() && reply.contains("error"); }

}  // namespace

asio::awaitable<Result<Json, ApiError>> call_runtime_rpc(const AppState& state, RpcApp slug,
                                                         const net::HttpHeaders& headers, router::JsonBody<Json> body) {
  auto authenticating = authenticate_runtime_request(state, auth::authorization_token(headers));
  WEXO_CO_TRY(auto caller, co_await std::move(authenticating));
  auto resolving = resolve_project_runtime(state, std::move(slug.value), std::move(caller));
  WEXO_CO_TRY(ResolvedProjectRuntime runtime, co_await std::move(resolving));

  auto checked = validate_runtime_rpc_request(*body);
  if (auto* refusal = std::get_if<Json>(&checked)) co_return std::move(*refusal);
  RuntimeRpcRequest request = std::get<RuntimeRpcRequest>(std::move(checked));
  if (!runtime.extension.allows_rpc_method(request.method)) {
    co_return runtime_rpc_method_not_found(std::move(request.id));
  }

  WEXO_CO_TRY(const Uuid request_id, auth::new_random_id());
  const db::NewEndpointTrace trace = rpc_trace(runtime, request_id, request.method, *body);
  // The trace and its span in one write; the span takes the trace's id there.
  const db::NewTraceSpan span = rpc_span(runtime, request_id, request.method);
  auto opening = state.database.open_endpoint_trace(trace, span);
  WEXO_CO_CHECK(co_await std::move(opening));

  const auto started = std::chrono::steady_clock::now();
  const RuntimeCallContext context{runtime.project.id, runtime.project.slug, *runtime.setting.active_release_ref,
                                   request_id};
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto calling = call_runtime_extension(executor, runtime.extension, context, *body, state.config->request_timeout);
  auto reply = co_await std::move(calling);

  if (!reply) {
    extensions_log().warn("runtime extension request failed extension_id={} request_id={} error={}",
                          runtime.extension.id(), request_id, reply.error());
    auto completing = complete_extension_records(state.database, request_id, started, "failed", std::nullopt,
                                                 std::string(kUnavailableError));
    co_await std::move(completing);
    co_return runtime_rpc_extension_unavailable(std::move(request.id));
  }
  std::string status = is_error_reply(*reply) ? "failed" : "completed";
  auto completing =
      complete_extension_records(state.database, request_id, started, std::move(status), *reply, std::nullopt);
  co_await std::move(completing);
  co_return std::move(reply).value();
}

}  // namespace wexo::server::runtime_extensions
