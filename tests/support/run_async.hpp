#pragma once
// Running coroutines to completion in tests.

#include <chrono>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/outcome.hpp"
#include "tests/support/io_pump.hpp"

namespace wexo::testing {

// Runs `work` on `io` until it completes (other work queued on `io`, such as a pool's timers, may
// stay pending); an exception that escaped `work` is rethrown. Compiled once, in run_async.cpp.
void run_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> work);

// Runs `work` on `io` until it completes and returns its value (other work queued on `io`, such as
// a pool's timers, may stay pending); an exception that escaped `work` is rethrown.
template <typename T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  async::detail::Outcome<T> outcome;
  run_to_end(io, async::detail::capture(std::move(work), outcome));
  return outcome.take();
}

// Drains `pump` until `done()` holds, giving blocking work on other threads the real time it needs
// (at most `limit`). True when `done()` came true.
template <typename Done>
bool settle(wexo::testing::IoPump& pump, Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (true) {
    pump.drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace wexo::testing
