/*
 * Hosts the Server in this process and keeps the run alive until something ends it. Both variants
 * follow one path: derive the settings, bind the port, prepare the Server state and the local App,
 * move state and socket into the Server task, then race that task's end against the other ways to
 * stop. The shutdown flag links the two sides, since the Server task holds a subscription and the
 * run sets the flag once the race is decided. Whatever is needed from the settings or the state
 * has to be taken out before each is moved away.
 */
#include "cli/launcher/server_only.hpp"

#include <boost/asio/this_coro.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include "cli/config/derived_settings.hpp"

#include "cli/launcher/console.hpp"
#include "cli/launcher/launcher_race.hpp"
#include "cli/launcher/launcher_tasks.hpp"
#include "cli/launcher/local_app.hpp"
#include "cli/launcher/monitor_bridge.hpp"
#include "cli/launcher/readiness.hpp"
#include "common/async/race.hpp"
#include "server/state/prepare_server.hpp"

namespace wexo::cli {
namespace {

asio::awaitable<Result<void, std::string>> run_server_only_interactive(LoadedConfig loaded,
                                                                       server::ServerConfig settings,
                                                                       LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  async::Watch<bool> shutdown(false);
  // Created before the first wait, so an interrupt during binding or preparation is already being
  // listened for.
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  // Binding comes before prepare_server, so a failure here ends the run with no Server state to
  // clean up.
  auto binding = bind_any_port(settings);
  auto bound = co_await std::move(binding);
  if (!bound) co_return unexpected(std::move(bound).error());
  // The Console and listen addresses are copied out here because `settings` is moved into
  // prepare_server below.
  const std::string console = console_url(settings);
  const SocketAddress listen = settings.listen_address;
  auto [screen, screen_rx] = MonitorEventQueue::create();
  (void)screen.push(MonitorEvent::Connection{std::nullopt, MonitorLinkState::Waiting});
  (void)screen.push(MonitorEvent::ResidentModelCount{0});

  auto preparing = parts.prepare_server(std::move(settings));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return unexpected(prepared.error().display());
  server::AppState state = std::move(prepared).value();
  auto preparing_app = prepare_local_app(loaded, state.database);
  auto local_app = co_await std::move(preparing_app);
  if (!local_app) {
    // From here on a Server state exists, so a failing exit has to close its database; the earlier
    // exits had none to close.
    state.database.close();
    co_return unexpected(std::move(local_app).error());
  }

  // The readiness probe gives up after its last attempt, so it starts only now that the Server is
  // prepared: a slow migration or database connection would otherwise use up its attempts and
  // leave the screen waiting while the Server serves.
  asio::co_spawn(executor, report_server_ready(listen, screen), asio::detached);
  // The subscription is taken while `state` is still here; spawn_server_task below moves it away.
  const gateway::TaskHandle bridge =
      gateway::TaskHandle::spawn(executor, forward_server_monitor_events(state.monitor.subscribe(), screen));
  // Gives up this coroutine's own sender, which is why it comes after the reporter and the bridge
  // have been handed theirs.
  screen = MonitorEventQueue::Sender(nullptr);
  // Both functions are built from `state.console_sign_in` before `state` is moved into the Server
  // task.
  ConsoleLinkSigner sign_in{console_link_signer(state.console_sign_in), console_link_unused(state.console_sign_in)};
  auto [end_tx, end_rx] = TaskEnd::make();
  spawn_server_task(executor, std::move(state), listen, std::move(bound).value(), shutdown.subscribe(),
                    std::move(end_tx));

  TerminalUiBranch ui{parts.terminal_ui, console, std::move(screen_rx), std::nullopt, std::nullopt, std::move(sign_in)};
  // The race holds pointers to locals of this coroutine, and stop_interactive_run uses it again
  // after the winner is known, so these locals must stay in place until the end.
  InteractiveRace race{.interrupt = &interrupt, .ui = &ui, .server = &end_rx};
  auto racing = race_interactive(race);
  const LauncherExit exit = co_await std::move(racing);
  const std::vector<const gateway::TaskHandle*> auxiliary{&bridge};
  auto stopping = stop_interactive_run(race, exit, shutdown, auxiliary);
  co_return co_await std::move(stopping);
}

}  // namespace

asio::awaitable<Result<void, std::string>> run_server_only(LoadedConfig loaded, bool open_browser, std::ostream& out,
                                                           LauncherParts parts) {
  // Asked first because `parts` is moved away in the interactive branch.
  const bool interactive = parts.shows_terminal_ui();
  auto executor = co_await asio::this_coro::executor;
  // Derived before the branch, so a configuration error gives the same result with and without the
  // terminal UI.
  auto settings = server_settings(loaded);
  if (!settings) co_return unexpected(std::move(settings).error());
  if (interactive) {
    auto running = run_server_only_interactive(std::move(loaded), std::move(settings).value(), std::move(parts));
    co_return co_await std::move(running);
  }
  async::Watch<bool> shutdown(false);
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  auto binding = bind_any_port(*settings);
  auto bound = co_await std::move(binding);
  if (!bound) co_return unexpected(std::move(bound).error());
  const std::string console = console_url(*settings);
  const SocketAddress listen = settings->listen_address;

  auto preparing = parts.prepare_server(std::move(settings).value());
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
  // A copy, since `state` is moved in the next statement while the announcement below still needs
  // the sign-in object.
  const auto sign_in = state.console_sign_in;
  spawn_server_task(executor, std::move(state), listen, std::move(bound).value(), shutdown.subscribe(),
                    std::move(end_tx));
  const ConsoleBrowser browser = parts.console_browser(executor);
  // Without `open_browser` the browser argument is null. The announcement follows the spawn, so
  // the Server task has already been started when the address is printed.
  announce_console_url(console, out, open_browser ? &browser : nullptr, sign_in.get());

  // Filled through await_task_end; it stays empty while only the interrupt has arrived.
  std::optional<TaskJoinOutcome> server_end;
  auto interrupted = interrupt.interrupted();
  auto server_done = await_task_end(end_rx, server_end);
  auto racing = async::race(std::move(interrupted), std::move(server_done));
  // The index follows the argument order of the race: 0 is the interrupt, 1 the Server task's end.
  const std::size_t first = co_await std::move(racing);
  shutdown.set(true);
  if (first == 0) {
    // Waits for the Server task to finish before this frame, which owns the shutdown flag, goes
    // away. The outcome is not looked at, as the user asked for the stop.
    co_await await_task_end(end_rx, server_end);
    co_return Result<void, std::string>();
  }
  // Reached only when the Server branch won, so the dereference relies on await_task_end having
  // stored the outcome.
  co_return unexpected(describe_task_exit("Wexo Server", *server_end));
}

}  // namespace wexo::cli
