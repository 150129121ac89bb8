#pragma once
// Runs a coroutine and everything it starts on a strand of its own.
//
//   co_return co_await on_own_strand(run_session(...));
//
// The program's io_context is served by several threads. Asio's awaitable operators (`a || b`)
// start each side as a coroutine of its own on the current executor and cancel the losers from
// whichever thread the winner completes on; cancellation slots are not thread-safe, so on a bare
// multi-threaded executor a cancellation can be lost or race the operation it cancels. A coroutine
// tree that races its waits runs on a strand: its sides then take turns, and a cancellation of the
// whole tree from outside reaches it through the strand too.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/awaitable.hpp"

namespace wexo::async {

template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> task) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto running = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace wexo::async
