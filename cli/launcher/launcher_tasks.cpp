/*
 * Starts the launcher's tasks detached and carries their ends back to the run that awaits them.
 * Each task's result or exception is folded into one TaskJoinOutcome and sent through its TaskEnd
 * channel, where await_task_end picks it up. The interrupt listener works alike with two tokens:
 * one tells the run of an interrupt, the other tells the listening coroutine that the run is over.
 */
#include "cli/launcher/launcher_tasks.hpp"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "common/async/blocking.hpp"
#include "common/async/race.hpp"
#include "server/settings/bound_port.hpp"
#include "server/settings/server_tls_identity.hpp"

namespace wexo::cli {
namespace {

// The exception is looked at first, because the result carries no meaning when the task threw.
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

asio::awaitable<void> listen_for_interrupt(InterruptFacility interrupts, async::CancellationToken interrupted,
                                           async::CancellationToken run_over) {
  auto interrupt = wait_for_interrupt(std::move(interrupts));
  auto over = run_over.cancelled();
  auto racing = async::race(std::move(interrupt), std::move(over));
  const std::size_t first = co_await std::move(racing);
  // Only the interrupt itself is passed on; when the run's end wins the race, nobody is told of an
  // interrupt.
  if (first == 0) interrupted.cancel();
}

}  // namespace

void spawn_task(const asio::any_io_executor& executor, asio::awaitable<Result<void, std::string>> task,
                TaskEnd::Sender end) {
  auto sender = std::make_shared<TaskEnd::Sender>(std::move(end));
  asio::co_spawn(executor, std::move(task), [sender](std::exception_ptr error, Result<void, std::string> result) {
    sender->send(join_outcome(error, result));
  });
}

// Acts only on port 0; with a fixed port it returns an empty listener and serving uses the address
// later. If the system picks 50123, the settings and the given gateway address are rewritten with
// 50123, and the open listener is handed back so that the port stays taken until the Server serves
// on it.
asio::awaitable<Result<std::optional<server::ServerListener>, std::string>> bind_any_port(
    server::ServerConfig& settings, std::string* gateway_server_address) {
  if (settings.listen_address.port != 0) co_return std::optional<server::ServerListener>();
  if (settings.generated_tls) {
    // The listener loads the Server's certificate files: they are made now (preparing the Server
    // reuses them).
    auto identity =
        co_await async::run_blocking([&settings] { return server::load_or_generate_server_certificate(settings); });
    if (!identity) co_return unexpected(identity.error().display());
  }
  auto binding = server::bind_server_listener(settings, settings.listen_address);
  auto bound = co_await std::move(binding);
  if (!bound) {
    co_return unexpected(
        describe_task_exit("Wexo Server", TaskJoinOutcome{TaskJoinOutcome::Kind::failed, bound.error()}));
  }
  settings = server::with_bound_port(std::move(settings), bound->address().port);
  if (gateway_server_address) {
    *gateway_server_address = server::address_with_bound_port(*gateway_server_address, bound->address().port);
  }
  co_return std::optional<server::ServerListener>(std::move(bound).value());
}

void spawn_server_task(const asio::any_io_executor& executor, server::AppState state, SocketAddress address,
                       std::optional<server::ServerListener> bound, async::Watch<bool>::Receiver flag,
                       TaskEnd::Sender end) {
  auto shutdown = launcher_shutdown_signal(std::move(flag));
  // An already bound listener is served as it is, and address is then unused.
  if (bound) {
    spawn_task(executor, server::serve_server_on(std::move(state), std::move(*bound), std::move(shutdown)),
               std::move(end));
    return;
  }
  spawn_task(executor, server::serve_server(std::move(state), address, std::move(shutdown)), std::move(end));
}

asio::awaitable<void> await_task_end(TaskEnd::Receiver& end, std::optional<TaskJoinOutcome>& outcome) {
  // Makes a second call harmless: the stop paths may await an end that the race has already
  // recorded.
  if (outcome) co_return;
  std::optional<TaskJoinOutcome> received = co_await end.receive();
  // An empty receive means that no outcome was sent, which is reported as an aborted task.
  outcome = received ? std::move(*received) : TaskJoinOutcome{TaskJoinOutcome::Kind::aborted, "the task was dropped"};
}

InterruptListener::InterruptListener(const asio::any_io_executor& executor, InterruptFacility interrupts) {
  // On a strand of its own: the race's two waits take turns, so the end of the run cancelling the
  // interrupt wait cannot meet that wait starting on another io thread.
  asio::co_spawn(asio::make_strand(executor), listen_for_interrupt(std::move(interrupts), interrupted_, run_over_),
                 asio::detached);
}

// Ends the detached wait, which would otherwise go on listening after the run.
InterruptListener::~InterruptListener() { run_over_.cancel(); }

// Waits on the token and not on the facility, so an interrupt that came before this call still
// counts.
asio::awaitable<void> InterruptListener::interrupted() const { return interrupted_.cancelled(); }

}  // namespace wexo::cli
