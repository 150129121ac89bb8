#include "cli/launcher/local_app.hpp"

#include "server/apps/local_app.hpp"

namespace wexo::cli {

asio::awaitable<Result<void, std::string>> prepare_local_app(const LoadedConfig& loaded, server::db::Database database) {
  const RuntimeConfig& config = loaded.config;
  if (!config.server) co_return unexpected(loaded.path.string() + " does not configure a Wexo Server");
  if (config.server->authority) co_return Result<void, std::string>();
  auto hosted = config.hosts_server();
  if (!hosted) co_return unexpected(std::move(hosted).error());
  if (!*hosted) co_return Result<void, std::string>();
  auto bootstrapping = server::bootstrap_local_app(std::move(database), std::nullopt);
  auto app = co_await std::move(bootstrapping);
  if (!app) co_return unexpected("the local App could not be prepared: " + app.error().display());
  co_return Result<void, std::string>();
}

}  // namespace wexo::cli
