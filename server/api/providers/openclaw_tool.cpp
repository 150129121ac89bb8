/*
 * Runs one tool call over a gateway connection opened for that call alone. run_openclaw_tool
 * connects, invokes, and hands the still unexamined result to finish_openclaw_tool, which closes
 * the client before deciding what the caller gets. If connecting fails there is no client to
 * close, and that error returns at once.
 */
#include "server/api/providers/openclaw_tool.hpp"

#include <utility>

#include "server/api/providers/openclaw_gateway.hpp"

namespace wexo::server::api {

asio::awaitable<Result<Json, ApiError>> finish_openclaw_tool(openclaw::OpenClawRpcClient& client,
                                                             Result<Json, std::string> invoked) {
  auto closing = client.close();
  auto closed = co_await std::move(closing);
  if (!invoked) co_return unexpected(ApiError::provider(std::move(invoked).error()));
  // The tool may well have run; its output is still not handed on over a connection that failed.
  if (!closed) co_return unexpected(ApiError::provider(std::move(closed).error()));
  co_return std::move(invoked).value();
}

asio::awaitable<Result<Json, ApiError>> run_openclaw_tool(const AppState& state, std::string project_slug,
                                                          OpenClawToolCall call, async::Clock& clock) {
  auto connecting = connect_openclaw_gateway(state, std::move(project_slug), call.provider_key, clock);
  WEXO_CO_TRY(openclaw::OpenClawRpcClient client, co_await std::move(connecting));
  auto invoking = client.invoke_tool(std::move(call.agent_id), std::move(call.tool), std::move(call.args),
                                     std::move(call.idempotency_key));
  // Kept as a Result instead of being unwrapped here: an early return on failure would skip the
  // close.
  Result<Json, std::string> invoked = co_await std::move(invoking);
  auto finishing = finish_openclaw_tool(client, std::move(invoked));
  co_return co_await std::move(finishing);
}

}  // namespace wexo::server::api
