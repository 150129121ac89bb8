/*
 * Maps the decided role to one run and hands that run's result back; the headless runs with an
 * Agent Gateway and the remote watch live here, the others are called. The runs that start tasks
 * share one scheme: settings are derived first, so that a configuration error returns with nothing
 * to stop, then the interrupt listener is built and each task reports through its own TaskEnd
 * channel. A race picks the reason to stop, the shutdown flag is set, and the remaining ends are
 * awaited before the result is returned.
 */
#include "cli/launcher/launcher.hpp"

#include <optional>

#include <boost/asio/this_coro.hpp>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/config/derived_settings.hpp"
#include "cli/launcher/console.hpp"
#include "cli/launcher/gateway_certificate.hpp"
#include "cli/launcher/interactive_runs.hpp"
#include "cli/launcher/launcher_role.hpp"
#include "cli/launcher/launcher_tasks.hpp"
#include "cli/launcher/local_app.hpp"
#include "cli/launcher/server_only.hpp"
#include "cli/launcher/server_preparation.hpp"
#include "cli/launcher/server_status_probe.hpp"
#include "common/async/race.hpp"
#include "server/state/prepare_server.hpp"

namespace wexo::cli {
namespace {

constexpr std::string_view kServerTask = "Wexo Server";
constexpr std::string_view kGatewayTask = "Wexo Agent Gateway";

// The first of two task ends, recorded in its outcome.
asio::awaitable<void> first_task_end(TaskEnd::Receiver& first, std::optional<TaskJoinOutcome>& first_end,
                                     TaskEnd::Receiver& second, std::optional<TaskJoinOutcome>& second_end) {
  // The race's index is dropped: the caller tells the two ends apart by which optional holds a
  // value.
  auto one = await_task_end(first, first_end);
  auto other = await_task_end(second, second_end);
  auto racing = async::race(std::move(one), std::move(other));
  co_await std::move(racing);
}

// Runs both main tasks without a terminal UI. Steps up to the first spawn may return directly on
// an error, since no task is running yet; after it, every return passes the shutdown flag and the
// waits for both ends.
asio::awaitable<Result<void, std::string>> run_server_and_gateway(LoadedConfig loaded, bool open_browser,
                                                                  std::ostream& out, LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  auto settings = server_settings(loaded);
  if (!settings) co_return unexpected(std::move(settings).error());
  auto gateway = gateway_settings(loaded);
  if (!gateway) co_return unexpected(std::move(gateway).error());
  async::Watch<bool> shutdown(false);
  // Built ahead of the binding and the preparation, so that an interrupt arriving during them is
  // kept for the race further down instead of being missed.
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  auto binding = bind_any_port(*settings, &gateway->server_address);  // the local gateway reaches the port bound
  auto bound = co_await std::move(binding);
  if (!bound) co_return unexpected(std::move(bound).error());
  // Read after the binding, which replaces the settings when the configured port is 0, and before
  // the settings are moved into the preparation. The listen address below follows the same rule.
  const std::string console = console_url(*settings);
  const SocketAddress listen = settings->listen_address;

  // The settings are given away here, while the gateway settings are lent by reference: the
  // preparation completes them, so they may go to the gateway task only afterwards.
  auto preparing = prepare_server_with_gateway(loaded, parts, std::move(settings).value(), *gateway);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return unexpected(std::move(prepared).error());
  server::AppState state = std::move(prepared).value();

  auto [server_tx, server_rx] = TaskEnd::make();
  // Copied out before the state moves into the Server task, because the announcement below still
  // needs it.
  const auto sign_in = state.console_sign_in;
  spawn_server_task(executor, std::move(state), listen, std::move(bound).value(), shutdown.subscribe(),
                    std::move(server_tx));
  const ConsoleBrowser browser = parts.console_browser(executor);
  announce_console_url(console, out, open_browser ? &browser : nullptr, sign_in.get());
  auto [gateway_tx, gateway_rx] = TaskEnd::make();
  spawn_task(
      executor,
      parts.agent_gateway(std::move(gateway).value(), shutdown.subscribe(), std::nullopt, GatewaySharedState::create()),
      std::move(gateway_tx));

  std::optional<TaskJoinOutcome> server_end;
  std::optional<TaskJoinOutcome> gateway_end;
  auto interrupted = interrupt.interrupted();
  auto task_ended = first_task_end(server_rx, server_end, gateway_rx, gateway_end);
  auto racing = async::race(std::move(interrupted), std::move(task_ended));
  const std::size_t first = co_await std::move(racing);
  // Must come before the waits below: a main task that is still running learns only from this flag
  // that it should stop.
  shutdown.set(true);
  // If the Server task fails first, first is 1 and server_end is set, so the gateway's end is
  // awaited but its outcome is ignored. If the gateway ended first, server_end is empty here: the
  // Server is awaited below, and the second wait returns at once because gateway_end is already
  // recorded.
  if (first == 1 && server_end) {
    co_await await_task_end(gateway_rx, gateway_end);
    co_return unexpected(describe_task_exit(kServerTask, *server_end));
  }
  co_await await_task_end(server_rx, server_end);
  co_await await_task_end(gateway_rx, gateway_end);
  if (first == 1) co_return unexpected(describe_task_exit(kGatewayTask, *gateway_end));
  co_return Result<void, std::string>();
}

// The same scheme with a single main task; the Console is not announced, as no Server runs here.
asio::awaitable<Result<void, std::string>> run_gateway_only(LoadedConfig loaded, LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  auto gateway = gateway_settings(loaded);
  if (!gateway) co_return unexpected(std::move(gateway).error());
  async::Watch<bool> shutdown(false);
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  auto [gateway_tx, gateway_rx] = TaskEnd::make();
  spawn_task(
      executor,
      parts.agent_gateway(std::move(gateway).value(), shutdown.subscribe(), std::nullopt, GatewaySharedState::create()),
      std::move(gateway_tx));

  std::optional<TaskJoinOutcome> gateway_end;
  auto interrupted = interrupt.interrupted();
  auto gateway_done = await_task_end(gateway_rx, gateway_end);
  auto racing = async::race(std::move(interrupted), std::move(gateway_done));
  const std::size_t first = co_await std::move(racing);
  shutdown.set(true);
  // Index 1 means await_task_end completed, and it fills gateway_end before it does, so the
  // dereference holds a value. After an interrupt the end is still awaited, but its outcome does
  // not change the success.
  if (first == 1) co_return unexpected(describe_task_exit(kGatewayTask, *gateway_end));
  co_await await_task_end(gateway_rx, gateway_end);
  co_return Result<void, std::string>();
}

// Starts no main task, so there is no shutdown flag and no end to await. The address check comes
// first and therefore covers the interactive variant too.
asio::awaitable<Result<void, std::string>> run_remote_monitor(LoadedConfig loaded, bool open_browser, std::ostream& out,
                                                              LauncherParts parts) {
  if (!loaded.config.server) co_return unexpected(loaded.path.string() + " does not configure a Wexo Server");
  if (parts.shows_terminal_ui()) {
    auto running = run_remote_monitor_interactive(std::move(loaded), std::move(parts));
    co_return co_await std::move(running);
  }
  auto executor = co_await asio::this_coro::executor;
  auto probing = probe_server_status(loaded);
  std::optional<std::string> console = co_await std::move(probing);
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  const ConsoleBrowser browser = parts.console_browser(executor);
  // An empty console does not end the run: it is passed on as it is, and the interrupt is awaited
  // all the same.
  announce_console_url(console, out, open_browser ? &browser : nullptr);
  co_await interrupt.interrupted();
  co_return Result<void, std::string>();
}

}  // namespace

// Each case moves the configuration and the parts into exactly one run and returns, so
// shows_terminal_ui has to be asked before that move. The interactive runs take neither
// open_browser nor out.
asio::awaitable<Result<void, std::string>> run_launcher(LoadedConfig loaded, bool open_browser, bool server_only,
                                                        std::ostream& out, LauncherParts parts) {
  auto role = decide_launcher_role(loaded, server_only);
  if (!role) co_return unexpected(std::move(role).error());
  switch (*role) {
    case LauncherRole::ServerOnly: {
      auto running = run_server_only(std::move(loaded), open_browser, out, std::move(parts));
      co_return co_await std::move(running);
    }
    case LauncherRole::ServerAndGateway: {
      if (parts.shows_terminal_ui()) {
        auto running = run_server_and_gateway_interactive(std::move(loaded), std::move(parts));
        co_return co_await std::move(running);
      }
      auto running = run_server_and_gateway(std::move(loaded), open_browser, out, std::move(parts));
      co_return co_await std::move(running);
    }
    case LauncherRole::GatewayOnly: {
      if (parts.shows_terminal_ui()) {
        auto running = run_gateway_only_interactive(std::move(loaded), std::move(parts));
        co_return co_await std::move(running);
      }
      auto running = run_gateway_only(std::move(loaded), std::move(parts));
      co_return co_await std::move(running);
    }
    case LauncherRole::RemoteMonitor: {
      auto running = run_remote_monitor(std::move(loaded), open_browser, out, std::move(parts));
      co_return co_await std::move(running);
    }
  }
  co_return unexpected(std::string("unknown launcher role"));
}

}  // namespace wexo::cli
