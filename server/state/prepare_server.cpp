#include "server/state/prepare_server.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "server/db/startup.hpp"

namespace wexo::server {

asio::awaitable<Result<AppState, ApiError>> prepare_server(ServerConfig config) {
  auto executor = co_await asio::this_coro::executor;
  const std::string url = config.database_url;
  const sql::PoolRuntime runtime{.executor = executor};
  auto opening = db::open_server_database(runtime, url, config.database_max_connections);
  auto opened = co_await std::move(opening);
  if (!opened) co_return unexpected(std::move(opened).error());
  AppState state = AppState::create(executor, std::move(config), std::move(opened).value());
  const ServerConfig& settings = *state.config;
  auto identity = co_await async::run_blocking([&] { return load_or_generate_server_certificate(settings); });
  if (!identity) {
    state.database.close();
    co_return unexpected(std::move(identity).error());
  }
  state.tls_identity.reset();
  if (*identity) state.tls_identity = std::make_shared<const ServerTlsIdentity>(std::move(**identity));
  co_return state;
}

}  // namespace wexo::server
