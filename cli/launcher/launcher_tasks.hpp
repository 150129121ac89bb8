#pragma once
// The pieces every launcher run shares: its long-lived tasks with a one-shot report of how each
// ended, and the interrupt listened for from the start of the run.
//
//   auto [end_tx, end_rx] = TaskEnd::make();
//   spawn_task(executor, serve(...), std::move(end_tx));
//   InterruptListener interrupt(executor, std::move(interrupts));   // stops listening when dropped
//   const std::size_t first = co_await race(interrupt.interrupted(), await_task_end(end_rx, ended));

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cli/launcher/interrupt.hpp"
#include "cli/launcher/task_exit.hpp"
#include "common/async/awaitable.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/watch.hpp"
#include "common/platform/local_address.hpp"
#include "common/result.hpp"
#include "server/listener/serve_server.hpp"
#include "server/state/app_state.hpp"

namespace wexo::cli {

using TaskEnd = async::OneShot<TaskJoinOutcome>;

// Runs `task` on `executor`; how it ended (its result, or the exception that ended it) goes to `end`.
void spawn_task(const asio::any_io_executor& executor, asio::awaitable<Result<void, std::string>> task,
                TaskEnd::Sender end);

// A listen port of 0 asks for any free port, bound here before the run prepares anything: the
// listener is returned and `settings` name the bound port, so every address derived from them (the
// Console's, the local gateway's Server) reaches it. A fixed port gives none: the Server task binds
// it when it starts. The error is the Server task's failure text. With `gateway_server_address`
// (the local Agent Gateway's Server address), that address is given the bound port too.
asio::awaitable<Result<std::optional<server::ServerListener>, std::string>> bind_any_port(
    server::ServerConfig& settings, std::string* gateway_server_address = nullptr);

// The Server task: serve_server on `address` until launcher_shutdown_signal of `flag`, or on the
// listener bind_any_port returned.
void spawn_server_task(const asio::any_io_executor& executor, server::AppState state, SocketAddress address,
                       std::optional<server::ServerListener> bound, async::Watch<bool>::Receiver flag,
                       TaskEnd::Sender end);

// Waits for the task's end report into `outcome` (a dropped report counts as an aborted task); at
// once when `outcome` already holds it. Honours cancellation and may be awaited again afterwards.
asio::awaitable<void> await_task_end(TaskEnd::Receiver& end, std::optional<TaskJoinOutcome>& outcome);

// Listens for the interrupt from construction until it is dropped, so one that arrives while the
// run is still preparing is not lost.
class InterruptListener {
 public:
  InterruptListener(const asio::any_io_executor& executor, InterruptFacility interrupts);
  InterruptListener(const InterruptListener&) = delete;
  InterruptListener& operator=(const InterruptListener&) = delete;
  ~InterruptListener();

  // Completes once the interrupt arrived (at once when it already has).
  asio::awaitable<void> interrupted() const;

 private:
  async::CancellationToken interrupted_;
  async::CancellationToken run_over_;
};

}  // namespace wexo::cli
