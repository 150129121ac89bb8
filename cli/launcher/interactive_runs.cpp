/*
 * Runs the launcher's three roles with a terminal UI: Server and gateway together, gateway alone,
 * and monitor of a remote Server. Each role feeds one screen queue from background tasks, then
 * drops its own sender and hands the receiving end to the UI. The two roles with a gateway race
 * the UI, the interrupt and their main tasks, and pass the first exit to a common stop step
 * together with the shutdown flag and the auxiliary handles. The remote monitor has no such race
 * and ends with its UI.
 */
#include "cli/launcher/interactive_runs.hpp"

#include <boost/asio/this_coro.hpp>

#include "cli/agent_gateway/shared_state.hpp"
#include "cli/config/derived_settings.hpp"
#include "cli/launcher/console.hpp"
#include "cli/launcher/gateway_certificate.hpp"
#include "cli/launcher/launcher_race.hpp"
#include "cli/launcher/local_app.hpp"
#include "cli/launcher/monitor_bridge.hpp"
#include "cli/launcher/monitor_client.hpp"
#include "cli/launcher/monitor_credentials.hpp"
#include "cli/launcher/server_preparation.hpp"
#include "cli/launcher/server_status_probe.hpp"

namespace wexo::cli {
namespace {

// Fits forward_server_monitor_events to the type the monitor client expects, so the client gets
// its forwarder passed in. Both queue ends are moved through, leaving one owner.
MonitorForwarderStart monitor_forwarder() {
  return [](ServerMonitorEvents::Receiver events, MonitorEventQueue::Sender queue) {
    return forward_server_monitor_events(std::move(events), std::move(queue));
  };
}

gateway::TaskHandle spawn_monitor_client(const asio::any_io_executor& executor, std::string server_address,
                                         MonitorCredentialSource credential, MonitorEventQueue::Sender screen) {
  return gateway::TaskHandle::spawn(executor, run_monitor_client(std::move(server_address), std::move(credential),
                                                                 std::move(screen), monitor_forwarder()));
}

}  // namespace

asio::awaitable<Result<void, std::string>> run_server_and_gateway_interactive(LoadedConfig loaded,
                                                                              LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  auto settings = server_settings(loaded);
  if (!settings) co_return unexpected(std::move(settings).error());
  auto gateway = gateway_settings(loaded);
  if (!gateway) co_return unexpected(std::move(gateway).error());
  async::Watch<bool> shutdown(false);
  auto [screen, screen_rx] = MonitorEventQueue::create();
  // Only the interrupts are moved out of `parts`; the server preparation, the gateway runner and
  // the terminal UI below still need the rest.
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  auto binding = bind_any_port(*settings, &gateway->server_address);  // the local gateway reaches the port bound
  auto bound = co_await std::move(binding);
  if (!bound) co_return unexpected(std::move(bound).error());
  // The Console link and the listen address are worked out after binding, when the port is
  // settled, and before `settings` is moved into the preparation, after which it can't be read.
  const std::string console = console_url(*settings);
  const SocketAddress listen = settings->listen_address;

  // The gateway's settings are only lent here, as they are moved into the gateway task further
  // down. That task is therefore started after the preparation has finished.
  auto preparing = prepare_server_with_gateway(loaded, parts, std::move(settings).value(), *gateway);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return unexpected(std::move(prepared).error());
  server::AppState state = std::move(prepared).value();

  // Subscribes while `state` is still here and before the Server task starts, since spawning that
  // task moves `state` away. The forwarder gets its own copy of the screen sender.
  const gateway::TaskHandle server_forwarder =
      gateway::TaskHandle::spawn(executor, forward_server_monitor_events(state.monitor.subscribe(), screen));
  auto [gateway_events, gateway_events_rx] = MonitorEventQueue::create();
  const gateway::TaskHandle gateway_forwarder =
      gateway::TaskHandle::spawn(executor, forward_gateway_events(std::move(gateway_events_rx), screen));
  GatewaySharedState shared = GatewaySharedState::create();
  // Both functions keep a share in the sign-in issuer, so they go on working for the UI after
  // `state` has moved into the Server task.
  ConsoleLinkSigner sign_in{console_link_signer(state.console_sign_in), console_link_unused(state.console_sign_in)};
  auto [server_tx, server_rx] = TaskEnd::make();
  spawn_server_task(executor, std::move(state), listen, std::move(bound).value(), shutdown.subscribe(),
                    std::move(server_tx));
  auto [gateway_tx, gateway_rx] = TaskEnd::make();
  spawn_task(executor,
             parts.agent_gateway(std::move(gateway).value(), shutdown.subscribe(), std::move(gateway_events), shared),
             std::move(gateway_tx));
  screen = MonitorEventQueue::Sender(nullptr);  // the forwarders hold the screen queue's senders now

  TerminalUiBranch ui{parts.terminal_ui, console, std::move(screen_rx), shared, std::nullopt, std::move(sign_in)};
  // The race holds plain pointers to locals of this coroutine. They have to stay alive, and must
  // not be moved, until stop_interactive_run has finished, which is why both steps are awaited in
  // this frame.
  InteractiveRace race{.interrupt = &interrupt, .ui = &ui, .server = &server_rx, .gateway = &gateway_rx};
  auto racing = race_interactive(race);
  const LauncherExit exit = co_await std::move(racing);
  // The forwarders aren't raced, as their end doesn't decide the run's result; they are listed so
  // that the stop step can reach them.
  const std::vector<const gateway::TaskHandle*> auxiliary{&server_forwarder, &gateway_forwarder};
  auto stopping = stop_interactive_run(race, exit, shutdown, auxiliary);
  co_return co_await std::move(stopping);
}

asio::awaitable<Result<void, std::string>> run_gateway_only_interactive(LoadedConfig loaded, LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  auto gateway = gateway_settings(loaded);
  if (!gateway) co_return unexpected(std::move(gateway).error());
  // Copied now, because the monitor client needs the address and the settings are moved into the
  // gateway task later.
  const std::string server_address = gateway->server_address;
  const InterruptListener interrupt(executor, std::move(parts.interrupts));
  auto key = read_monitor_key_env();
  if (!key) co_return unexpected(std::move(key).error());
  MonitorCredentialSource credential;
  // Two layers are tested in turn: an error from reading the environment has already returned, so
  // this asks only whether a key was set. A set key wins, and the stored session is looked up only
  // without one.
  if (*key) {
    credential = MonitorKeySource{std::move(**key)};
  } else {
    auto source = stored_session_credential_source(*gateway);
    if (!source) co_return unexpected(std::move(source).error());
    credential = std::move(source).value();
  }

  async::Watch<bool> shutdown(false);
  auto [screen, screen_rx] = MonitorEventQueue::create();
  auto [gateway_events, gateway_events_rx] = MonitorEventQueue::create();
  const gateway::TaskHandle gateway_forwarder =
      gateway::TaskHandle::spawn(executor, forward_gateway_events(std::move(gateway_events_rx), screen));
  const gateway::TaskHandle monitor_client =
      spawn_monitor_client(executor, server_address, std::move(credential), screen);
  // The gateway forwarder and the monitor client hold their own senders by now, so this frame no
  // longer counts as a source of screen events.
  screen = MonitorEventQueue::Sender(nullptr);
  GatewaySharedState shared = GatewaySharedState::create();
  auto [gateway_tx, gateway_rx] = TaskEnd::make();
  spawn_task(executor,
             parts.agent_gateway(std::move(gateway).value(), shutdown.subscribe(), std::move(gateway_events), shared),
             std::move(gateway_tx));

  std::optional<gateway::TaskHandle> probe;
  tui::DashboardUrl console = probe_server_status_in_background(executor, loaded, probe);
  TerminalUiBranch ui{parts.terminal_ui, std::move(console), std::move(screen_rx), shared, std::nullopt};
  // No Server runs in this process, so the race's server member keeps its default.
  InteractiveRace race{.interrupt = &interrupt, .ui = &ui, .gateway = &gateway_rx};
  auto racing = race_interactive(race);
  const LauncherExit exit = co_await std::move(racing);
  std::vector<const gateway::TaskHandle*> auxiliary{&monitor_client, &gateway_forwarder};
  // The handle is optional, so it joins the list only when the probe call has filled it in.
  if (probe) auxiliary.push_back(&*probe);
  auto stopping = stop_interactive_run(race, exit, shutdown, auxiliary);
  co_return co_await std::move(stopping);
}

// Shows a remote Server's events without running a Server or a gateway. The configuration must
// still have a server table, because the address to monitor comes from there.
asio::awaitable<Result<void, std::string>> run_remote_monitor_interactive(LoadedConfig loaded, LauncherParts parts) {
  auto executor = co_await asio::this_coro::executor;
  if (!loaded.config.server) co_return unexpected(loaded.path.string() + " does not configure a Wexo Server");
  std::string server_address = loaded.config.server->address;
  auto [screen, screen_rx] = MonitorEventQueue::create();
  auto key = remote_monitor_key();
  if (!key) co_return unexpected(std::move(key).error());
  const gateway::TaskHandle monitor_client =
      spawn_monitor_client(executor, std::move(server_address), MonitorKeySource{std::move(key).value()}, screen);
  screen = MonitorEventQueue::Sender(nullptr);
  std::optional<gateway::TaskHandle> probe;
  tui::DashboardUrl console = probe_server_status_in_background(executor, loaded, probe);
  TerminalUiBranch ui{parts.terminal_ui, std::move(console), std::move(screen_rx), std::nullopt, std::nullopt};
  // The UI alone decides how long this role lasts. When it returns, the client and any probe are
  // still running and are aborted by hand, before its outcome is looked at, so a UI failure stops
  // them too.
  co_await ui.run();
  monitor_client.abort();
  if (probe) probe->abort();
  // An outcome that was never set counts as success; only a stored error becomes the launcher's
  // failure.
  if (ui.outcome && !*ui.outcome) co_return unexpected("Wexo TUI failed: " + ui.outcome->error());
  co_return Result<void, std::string>();
}

}  // namespace wexo::cli
