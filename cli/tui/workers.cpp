/*
 * Runs the terminal UI's long jobs as coroutines that report through one-shot channels. Each start
 * function makes a channel, spawns a worker that owns the sending side, and returns the receiving
 * side without waiting. The worker runs the body from TuiWorkers, or a built-in default where
 * there is one, and an exception ends it with its sender destroyed unused.
 */
#include "cli/tui/workers.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "cli/benchmark/comparison_run.hpp"
#include "cli/launcher/readiness.hpp"

namespace wexo::tui {
namespace {

// A worker that fails ends without sending: its reply side is dropped and the loop sees none.
void ignore_failure(std::exception_ptr) noexcept {}

// Takes its arguments by value because it outlives the call that spawned it; references to the
// caller's data could dangle. The body must also stay alive while its awaitable runs, as a
// coroutine lambda reads its captures from it.
asio::awaitable<void> open_dashboard_worker(std::function<asio::awaitable<DashboardOutcome>(std::string)> body,
                                            std::string link, async::OneShot<DashboardOutcome>::Sender reply) {
  auto opening =
      body ? body(std::move(link)) : cli::open_console_when_ready(std::move(link), open_url_in_system_browser);
  DashboardOutcome outcome = co_await std::move(opening);
  reply.send(std::move(outcome));
}

asio::awaitable<void> device_pairing_worker(
    std::function<asio::awaitable<void>(GatewaySessionHandle, DevicePairingSender)> body, GatewaySessionHandle session,
    DevicePairingSender reply) {
  // Returning here destroys the unsent reply, which the receiver sees as none. With a body,
  // sending is the body's task, since the sender is moved into it.
  if (!body) co_return;
  auto pairing = body(std::move(session), std::move(reply));
  co_await std::move(pairing);
}

asio::awaitable<void> optimization_worker(
    std::function<asio::awaitable<ComparisonOutcome>(cli::OptimizationHandle)> body,
    cli::OptimizationHandle optimization, std::uint64_t generation, async::OneShot<OptimizationMessage>::Sender reply) {
  // Only one branch is evaluated: the handle is either moved into the body or read for the default
  // comparison, never both.
  auto comparison = body ? body(std::move(optimization))
                         : benchmark::run_comparison(benchmark::ComparisonContext{
                               .corpus = optimization.corpus, .control_client = optimization.control_client});
  ComparisonOutcome outcome = co_await std::move(comparison);
  // The generation comes back unchanged, so the receiver can tell which inventory the outcome
  // belongs to.
  reply.send(OptimizationMessage{generation, std::move(outcome)});
}

}  // namespace

DashboardReceiver start_open_dashboard_worker(const asio::any_io_executor& executor, const TuiWorkers& workers,
                                              std::string link) {
  auto [reply, receiver] = async::OneShot<DashboardOutcome>::make();
  asio::co_spawn(executor, open_dashboard_worker(workers.open_console_when_ready, std::move(link), std::move(reply)),
                 ignore_failure);
  // The explicit move is needed: a structured binding is not moved implicitly on return. The same
  // holds for the two functions below.
  return std::move(receiver);
}

DevicePairingReceiver start_device_pairing_worker(const asio::any_io_executor& executor, const TuiWorkers& workers,
                                                  GatewaySessionHandle session) {
  auto [reply, receiver] = async::OneShot<DevicePairingMessage>::make();
  asio::co_spawn(executor, device_pairing_worker(workers.request_device_pairing, std::move(session), std::move(reply)),
                 ignore_failure);
  return std::move(receiver);
}

OptimizationReceiver start_optimization_worker(const asio::any_io_executor& executor, const TuiWorkers& workers,
                                               cli::OptimizationHandle optimization, std::uint64_t generation) {
  auto [reply, receiver] = async::OneShot<OptimizationMessage>::make();
  asio::co_spawn(executor,
                 optimization_worker(workers.run_comparison, std::move(optimization), generation, std::move(reply)),
                 ignore_failure);
  return std::move(receiver);
}

}  // namespace wexo::tui
