#pragma once
// Runs a coroutine and everything it starts on a strand: a strand of its own, or the caller's when
// the caller already runs on one.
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
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/awaitable.hpp"
#include "common/async/without_strands.hpp"

#include <memory>

namespace wexo::async {

// A new strand of its own over the executor under any strands `executor` is: one made from a
// session's strand is not nested in it, which would run each of its handlers through both strands'
// queues and in turn with the session's own work. Over an io_context the strand wraps the context's
// own executor rather than the type-erased one: it then fits inside an any_io_executor (no
// allocation for each copy or work-tracking variant) and its handlers reach the context without a
// second erasure.
inline asio::any_io_executor new_strand(const asio::any_io_executor& executor) {
  const asio::any_io_executor base = without_strands(executor);
  if (const auto* context = base.target<asio::io_context::executor_type>()) return asio::make_strand(*context);
  if (const auto* tracked = base.target<TrackedIoExecutor>()) return asio::make_strand(*tracked);
  return asio::make_strand(base);
}

// True when `executor` is a strand made by new_strand() or asio::make_strand over an io_context's
// executor or a type-erased one.
inline bool is_strand(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
         executor.target<asio::strand<TrackedIoExecutor>>() != nullptr ||
         executor.target<asio::strand<asio::any_io_executor>>() != nullptr;
}

// Where a task started from `executor` runs: `executor` itself when it is a strand (a strand nested
// in it would serialize nothing more, and every handler of the task would pass through both
// strands' queues), else a new strand.
inline asio::any_io_executor strand_for(const asio::any_io_executor& executor) {
  return is_strand(executor) ? executor : new_strand(executor);
}

// Called on a strand, the task runs on that same strand (strand_for).
template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> task) {
  const asio::any_io_executor strand = strand_for(co_await asio::this_coro::executor);
  auto running = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace wexo::async
