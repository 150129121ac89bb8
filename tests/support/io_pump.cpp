/*
 * Runs coroutines on a context that makes progress only inside drain, on the thread that calls it.
 * start ties each task to a shared Spawned object, which carries the cancellation signal in and
 * the done flag out.
 */
#include "tests/support/io_pump.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace wexo::testing {

bool is_operation_aborted(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

// The work guard keeps the context from stopping when it runs out of handlers; a stopped context
// would run nothing in later polls.
IoPump::IoPump() : context_(1), work_(context_.get_executor()) {}

std::size_t IoPump::drain() {
  std::size_t ran = 0;
  while (std::size_t n = context_.poll()) ran += n;
  return ran;
}

std::size_t IoPump::run_in_context(std::function<void()> step) {
  asio::post(context_, std::move(step));
  return drain();
}

std::size_t IoPump::advance(async::ManualClock& clock, async::Clock::duration d) {
  clock.advance(d);
  return drain();
}

void IoPump::start(asio::awaitable<void> task, std::shared_ptr<SpawnedBase> spawned) {
  // Taken before the lambda moves `spawned`. The handler then owns the object, so the signal
  // outlives the task even if the test drops its pointer.
  auto slot = spawned->signal_.slot();
  asio::co_spawn(context_, std::move(task),
                 asio::bind_cancellation_slot(slot, [spawned = std::move(spawned)](std::exception_ptr) {
                   spawned->done_ = true;  // capture() keeps the task's own exception
                 }));
}

}  // namespace wexo::testing
