/*
 * Gives a Server hosted by this process its default App before it listens, and ties that App to
 * the gateway's session when `gateway` is passed. The guards come first, so a run with nothing to
 * prepare changes neither session nor database. The session then supplies a hint, the bootstrap
 * takes it, and the resulting App is recorded back for the gateway.
 */
#include "cli/launcher/local_app.hpp"

#include <optional>

#include "cli/agent_gateway/session_preparation.hpp"
#include "server/apps/local_app.hpp"

namespace wexo::cli {

asio::awaitable<Result<void, std::string>> prepare_local_app(const LoadedConfig& loaded, server::db::Database database,
                                                             GatewaySettings* gateway) {
  const RuntimeConfig& config = loaded.config;
  if (!config.server) co_return unexpected(loaded.path.string() + " does not configure a Wexo Server");
  if (config.server->authority) co_return Result<void, std::string>();
  auto hosted = config.hosts_server();
  if (!hosted) co_return unexpected(std::move(hosted).error());
  if (!*hosted) co_return Result<void, std::string>();

  std::optional<std::string> hint;
  if (gateway) {
    auto prepared = prepare_app_session(*gateway);
    if (!prepared) co_return unexpected(std::move(prepared).error());
    if (gateway->app_id) {
      hint = gateway->app_id;
    } else {
      auto guest = stored_guest_app_id(*gateway);
      if (!guest) co_return unexpected(std::move(guest).error());
      hint = std::move(guest).value();
    }
  }
  auto bootstrapping = server::bootstrap_local_app(std::move(database), std::move(hint));
  auto app = co_await std::move(bootstrapping);
  if (!app) co_return unexpected("the local App could not be prepared: " + app.error().display());
  if (gateway) {
    // A failed bootstrap has returned by now, so the stored guest App is still there to give the
    // next run its hint.
    auto forgotten = forget_guest_app(*gateway);
    if (!forgotten) co_return unexpected(std::move(forgotten).error());
    auto recorded = record_pending_app(*gateway, app->app_id);
    if (!recorded) co_return unexpected(std::move(recorded).error());
    gateway->local_app = LocalAppTarget{app->project_id, app->deployment_id};
    gateway->server_is_remote = false;
  }
  co_return Result<void, std::string>();
}

}  // namespace wexo::cli
