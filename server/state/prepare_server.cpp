#include "server/state/prepare_server.hpp"

#include <filesystem>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "common/async/blocking.hpp"
#include "common/log/log.hpp"
#include "common/platform/local_secret.hpp"
#include "common/sql/sqlite_options.hpp"
#include "server/db/startup.hpp"

namespace wexo::server {

namespace {

// A SQLite database about to be created where this installation already keeps its secrets: the
// database of earlier runs is gone (deleted, moved, or the URL changed), and with it every App and
// key. The Server starts on the new one, and says so.
void warn_of_new_database_beside_secrets(const ServerConfig& config) {
  if (!config.local_secrets_existed) return;
  const auto options = sql::parse_sqlite_url(config.database_url);
  if (!options || options->in_memory || options->mode != sql::SqliteOpenMode::read_write_create) return;
  std::error_code error;
  if (std::filesystem::exists(options->filename, error) || error) return;
  log::server().warn(
      "creating a new, empty database at {} although {} holds the secrets of an earlier run: the "
      "Apps, keys and traces of its database are not in this one",
      options->filename, (config.home_dir / kLocalSecretsFolder).string());
}

}  // namespace

asio::awaitable<Result<AppState, ApiError>> prepare_server(ServerConfig config) {
  auto executor = co_await asio::this_coro::executor;
  const std::string url = config.database_url;
  const sql::PoolRuntime runtime{.executor = executor};
  auto looking = async::run_blocking([&config] {
    warn_of_new_database_beside_secrets(config);
    return true;
  });
  co_await std::move(looking);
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
