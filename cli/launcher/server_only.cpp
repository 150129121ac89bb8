#include "cli/launcher/server_only.hpp"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "cli/config/derived_settings.hpp"
#include "cli/launcher/console.hpp"
#include "cli/launcher/local_app.hpp"
#include "cli/launcher/task_exit.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/race.hpp"
#include "server/listener/serve_server.hpp"
#include "server/state/prepare_server.hpp"

namespace wexo::cli {

namespace {

using TaskEnd = async::OneShot<TaskJoinOutcome>;

TaskJoinOutcome join_outcome(std::exception_ptr error, const Result<void, std::string>& result) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return TaskJoinOutcome{TaskJoinOutcome::Kind::aborted, e.what()};
    } catch (...) {
      return TaskJoinOutcome{TaskJoinOutcome::Kind::aborted, "the task ended with an unknown exception"};
    }
  }
  if (!result) return TaskJoinOutcome{TaskJoinOutcome::Kind::failed, result.error()};
  return TaskJoinOutcome{};
}

// The Server task; its end goes to `end`.
void spawn_server_task(asio::any_io_executor executor, server::AppState state, SocketAddress address,
                       async::Watch<bool>::Receiver flag, TaskEnd::Sender end) {
  auto sender = std::make_shared<TaskEnd::Sender>(std::move(end));
  asio::co_spawn(executor, server::serve_server(std::move(state), address, launcher_shutdown_signal(std::move(flag))),
                 [sender](std::exception_ptr error, Result<void, std::string> result) {
                   sender->send(join_outcome(error, result));
                 });
}

asio::awaitable<void> receive_into(TaskEnd::Receiver& end, std::optional<TaskJoinOutcome>& outcome) {
  std::optional<TaskJoinOutcome> received = co_await end.receive();
  outcome = received ? std::move(*received) : TaskJoinOutcome{TaskJoinOutcome::Kind::aborted, "the task was dropped"};
}

asio::awaitable<void> listen_for_interrupt(InterruptFacility interrupts, async::CancellationToken interrupted,
                                           async::CancellationToken run_over) {
  auto interrupt = wait_for_interrupt(std::move(interrupts));
  auto over = run_over.cancelled();
  auto racing = async::race(std::move(interrupt), std::move(over));
  const std::size_t first = co_await std::move(racing);
  if (first == 0) interrupted.cancel();
}

}  // namespace

asio::awaitable<Result<void, std::string>> run_server_only(LoadedConfig loaded, bool open_browser, std::ostream& out,
                                                           InterruptFacility interrupts) {
  auto executor = co_await asio::this_coro::executor;
  auto settings = server_settings(loaded);
  if (!settings) co_return unexpected(std::move(settings).error());
  const std::string console = console_url(*settings);
  const SocketAddress listen = settings->listen_address;
  async::Watch<bool> shutdown(false);

  // Listened for from here on, until the run ends.
  async::CancellationToken interrupted;
  async::CancellationToken run_over;
  struct EndListening {
    async::CancellationToken token;
    ~EndListening() { token.cancel(); }
  } end_listening{run_over};
  asio::co_spawn(executor, listen_for_interrupt(std::move(interrupts), interrupted, run_over), asio::detached);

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
  spawn_server_task(executor, std::move(state), listen, shutdown.subscribe(), std::move(end_tx));
  (void)open_browser;  // a headless run prints the address and opens nothing
  announce_console_url(console, out);

  std::optional<TaskJoinOutcome> server_end;
  auto interrupt = interrupted.cancelled();
  auto server_done = receive_into(end_rx, server_end);
  auto racing = async::race(std::move(interrupt), std::move(server_done));
  const std::size_t first = co_await std::move(racing);
  shutdown.set(true);
  if (first == 0) {
    if (!server_end) co_await receive_into(end_rx, server_end);
    co_return Result<void, std::string>();
  }
  co_return unexpected(describe_task_exit("Wexo Server", *server_end));
}

}  // namespace wexo::cli
