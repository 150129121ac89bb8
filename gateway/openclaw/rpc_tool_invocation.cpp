// Running one tool of an OpenClaw agent over an open OpenClaw RPC connection.

#include <utility>

#include "gateway/openclaw/rpc_client.hpp"
#include "gateway/openclaw/rpc_texts.hpp"

namespace wexo::openclaw {

asio::awaitable<Result<Json, std::string>> OpenClawRpcClient::invoke_tool(std::string agent_id, std::string name,
                                                                          Json args, std::string idempotency_key) {
  Json params = Json::object();
  params["agentId"] = std::move(agent_id);
  params["name"] = std::move(name);
  params["args"] = std::move(args);
  params["idempotencyKey"] = std::move(idempotency_key);
  auto call = request_advertised("tools.invoke", std::move(params));
  WEXO_CO_TRY(Json payload, co_await std::move(call));
  co_return tools_invoke_output(payload);
}

}  // namespace wexo::openclaw
