#pragma once
// Running coroutines to completion in tests.

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/io_pump.hpp"

namespace wexo::testing {

// Runs `work` on `io` until it completes and returns its value (other work queued on `io`, such as
// a pool's timers, may stay pending); an exception that escaped `work` is rethrown.
template <typename T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> out;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      [&](std::exception_ptr e) {
        failure = e;
        done = true;
      });
  io.restart();
  while (!done) io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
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
