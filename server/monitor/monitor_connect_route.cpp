#include "server/monitor/monitor_connect_route.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "server/monitor/monitor_scope.hpp"
#include "server/monitor/monitor_socket.hpp"

namespace wexo::server {
namespace {

// Whether the credential still opens the monitor. A check that cannot tell keeps the stream.
asio::awaitable<bool> monitor_credential_valid(AppState state, net::HttpHeaders headers) {
  auto authorizing = authorize_monitor_connection(state, headers);
  auto scope = co_await std::move(authorizing);
  if (scope) co_return true;
  const auto kind = scope.error().kind();
  co_return kind == ApiError::Kind::Database || kind == ApiError::Kind::Internal;
}

}  // namespace

asio::awaitable<Result<net::HttpResponse, ApiError>> connect_runtime_monitor(AppState state, router::WebSocketRequest,
                                                                             const net::HttpHeaders& headers) {
  auto authorizing = authorize_monitor_connection(state, headers);
  WEXO_CO_TRY(std::optional<MonitorScope> scope, co_await std::move(authorizing));

  // Only the credential is kept for the checks, not the rest of the request.
  net::HttpHeaders credential;
  for (const auto authorization : headers.get_all("authorization"))
    credential.add("authorization", std::string(authorization));
  auto context = std::make_shared<MonitorSocketContext>(MonitorSocketContext{state, std::move(scope), {}});
  context->credential.still_valid = [state, credential]() { return monitor_credential_valid(state, credential); };
  co_return net::accept_websocket(
      [context](net::WebSocket socket) { return run_monitor_socket(std::move(socket), *context); });
}

}  // namespace wexo::server
