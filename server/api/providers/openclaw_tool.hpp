#pragma once
// One tool of an OpenClaw agent run on the OpenClaw Gateway that an App's provider connection names:
// a connection of its own, the one "tools.invoke" call, and the connection closed again, whatever
// the call gave.
//
//   OpenClawToolCall call{.provider_key = "claw", .agent_id = "main", .tool = "search",
//                         .args = input, .idempotency_key = effect_id.to_string()};
//   WEXO_CO_TRY(Json output, co_await run_openclaw_tool(state, slug, std::move(call)));

#include <string>

#include "common/async/awaitable.hpp"
#include "common/async/clock.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/rpc_client.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

struct OpenClawToolCall {
  std::string provider_key;
  std::string agent_id;
  std::string tool;
  Json args;
  std::string idempotency_key;
};

// connect_openclaw_gateway (its ApiError as it is), then finish_openclaw_tool of invoke_tool's result.
// `clock` times the connection's 10-second limits.
asio::awaitable<Result<Json, ApiError>> run_openclaw_tool(const AppState& state, std::string project_slug,
                                                          OpenClawToolCall call,
                                                          async::Clock& clock = async::SystemClock::instance());

// Closes the client in every case. A failed invocation is Provider with its text (a failed close
// then goes unmentioned); a successful one whose close failed is Provider with the close's text
// ("OpenClaw Gateway close failed: ..."), the output dropped; otherwise the output.
asio::awaitable<Result<Json, ApiError>> finish_openclaw_tool(openclaw::OpenClawRpcClient& client,
                                                             Result<Json, std::string> invoked);

}  // namespace wexo::server::api
