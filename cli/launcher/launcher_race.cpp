/*
 * Decides why a run with a terminal UI ends and turns that reason into the run's result. The race
 * is nested: interrupt and UI compete inside one branch, the main tasks in the other, and the
 * recorded ends and the UI's outcome stay in the shared InteractiveRace for the stop that follows.
 */
#include "cli/launcher/launcher_race.hpp"

#include "common/async/race.hpp"

namespace wexo::cli {
namespace {

// Nothing else holds this token, so the wait ends only when the surrounding race cancels it. A run
// without main tasks is thus decided by the UI or the interrupt.
asio::awaitable<void> never() {
  async::CancellationToken forever;
  co_await forever.cancelled();
}

// The first main task to end, into its outcome.
asio::awaitable<void> main_task_end(InteractiveRace& race) {
  if (race.server && race.gateway) {
    auto server = await_task_end(*race.server, race.server_end);
    auto gateway = await_task_end(*race.gateway, race.gateway_end);
    auto racing = async::race(std::move(server), std::move(gateway));
    co_await std::move(racing);
  } else if (race.server) {
    co_await await_task_end(*race.server, race.server_end);
  } else if (race.gateway) {
    co_await await_task_end(*race.gateway, race.gateway_end);
  } else {
    co_await never();
  }
}

}  // namespace

// Moves its fields into the UI, hence a single call, and events must hold a receiver at that
// point.
asio::awaitable<void> TerminalUiBranch::run() {
  auto running = ui(std::move(console_address), std::move(*events), std::move(gateway), std::move(sign_in));
  events.reset();
  outcome.emplace(co_await std::move(running));
}

asio::awaitable<LauncherExit> race_interactive(InteractiveRace& race) {
  std::size_t front = 0;
  auto front_branches = [&]() -> asio::awaitable<void> {
    if (race.interrupt == nullptr) {
      co_await race.ui->run();
      front = 1;
      co_return;
    }
    auto racing = async::race(race.interrupt->interrupted(), race.ui->run());
    front = co_await std::move(racing);
  };
  auto racing = async::race(front_branches(), main_task_end(race));
  const std::size_t first = co_await std::move(racing);
  // A quit in the UI gives front 1 and first 0, hence TerminalUiEnded; with first 1, front is not
  // looked at.
  if (first == 1) co_return race.server_end ? LauncherExit::ServerEnded : LauncherExit::GatewayEnded;
  co_return front == 0 ? LauncherExit::Interrupted : LauncherExit::TerminalUiEnded;
}

asio::awaitable<Result<void, std::string>> stop_interactive_run(
    InteractiveRace& race, LauncherExit exit, async::Watch<bool>& shutdown,
    const std::vector<const gateway::TaskHandle*>& auxiliary) {
  shutdown.set(true);
  for (const gateway::TaskHandle* task : auxiliary) {
    if (task) task->abort();
  }
  // The task whose end decided the race is skipped; its outcome is already recorded and is read
  // below.
  if (race.server && exit != LauncherExit::ServerEnded) co_await await_task_end(*race.server, race.server_end);
  if (race.gateway && exit != LauncherExit::GatewayEnded) co_await await_task_end(*race.gateway, race.gateway_end);
  switch (exit) {
    case LauncherExit::Interrupted: break;
    case LauncherExit::TerminalUiEnded:
      if (race.ui->outcome && !*race.ui->outcome) {
        co_return unexpected("Wexo TUI failed: " + race.ui->outcome->error());
      }
      break;
    case LauncherExit::ServerEnded: co_return unexpected(describe_task_exit("Wexo Server", *race.server_end));
    case LauncherExit::GatewayEnded: co_return unexpected(describe_task_exit("Wexo Agent Gateway", *race.gateway_end));
  }
  co_return Result<void, std::string>();
}

}  // namespace wexo::cli
