#include "cli/launcher/server_only.hpp"

#include <boost/asio/this_coro.hpp>

#include "cli/config/derived_settings.hpp"
#include "cli/launcher/console.hpp"
#include "cli/launcher/launcher_tasks.hpp"
#include "cli/launcher/local_app.hpp"
#include "common/async/race.hpp"
#include "server/state/prepare_server.hpp"

namespace wexo::cli {

asio::awaitable<Result<void, std::string>> run_server_only(LoadedConfig loaded, bool open_browser, std::ostream& out,
                                                           LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  auto settings = server_settings(loaded);
  if (!settings) co_return unexpected(std::move(settings).error());
  const std::string console = console_url(*settings);
  const SocketAddress listen = settings->listen_address;
  async::Watch<bool> shutdown(false);
  const InterruptListener interrupt(executor, std::move(parts.interrupts));

  auto preparing = server::prepare_server(std::move(settings).value());
  auto prepared = co_await std::move(preparing);
  if (!prepared) {
    co_return unexpected(prepared.error().display());
  }
  server::AppState state = std::move(prepared).value();
  auto preparing_app = prepare_local_app(loaded, state.database);
  auto local_app = co_await std::move(preparing_app);
  if (!local_app) {
    state.database.close();
    co_return unexpected(std::move(local_app).error());
  }

  auto [end_tx, end_rx] = TaskEnd::make();
  const auto sign_in = state.console_sign_in;
  spawn_server_task(executor, std::move(state), listen, shutdown.subscribe(), std::move(end_tx));
  const ConsoleBrowser browser = parts.console_browser(executor);
  announce_console_url(console, out, open_browser ? &browser : nullptr, sign_in.get());

  std::optional<TaskJoinOutcome> server_end;
  auto interrupted = interrupt.interrupted();
  auto server_done = await_task_end(end_rx, server_end);
  auto racing = async::race(std::move(interrupted), std::move(server_done));
  const std::size_t first = co_await std::move(racing);
  shutdown.set(true);
  if (first == 0) {
    co_await await_task_end(end_rx, server_end);
    co_return Result<void, std::string>();
  }
  co_return unexpected(describe_task_exit("Wexo Server", *server_end));
}

}  // namespace wexo::cli
