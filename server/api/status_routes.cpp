/*
 * Answers health from the configuration alone, and status from a database ping followed by the
 * relay's count of connected gateways, so a failed ping ends the request early.
 */
#include "server/api/status_routes.hpp"

namespace wexo::server::api {

asio::awaitable<ServerHealth> server_health(const AppState& state) { co_return server_health_body(*state.config); }

asio::awaitable<Result<ServerStatus, ApiError>> server_status(const AppState& state) {
  auto pinged = co_await state.database.ping();
  if (!pinged) co_return unexpected(std::move(pinged).error());
  const std::size_t gateways = co_await state.relay.connected_count();
  co_return server_status_body(*state.config, gateways);
}

}  // namespace wexo::server::api
