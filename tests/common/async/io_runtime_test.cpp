/*
 * Checks the life of an IoRuntime and where its work runs, both with threads sharing one context
 * and with a context for each thread. Coroutines that return their thread's id show which thread
 * ran them. block_on is called from the test thread, where it returns the result or rethrows the
 * failure, and from io threads, where it must refuse. The runtime has to be started before
 * block_on is used.
 */
#include "common/async/io_runtime.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace wexo::async {
namespace io_runtime_test {

asio::awaitable<std::thread::id> current_thread() { co_return std::this_thread::get_id(); }

asio::awaitable<int> fail() {
  throw std::domain_error("bad input");
  // Never reached; it makes the function a coroutine, so the throw travels through block_on to the
  // caller.
  co_return 0;
}

asio::awaitable<int> nested_block_on(IoRuntime& io) {
  // Which number comes back does not matter: the inner block_on runs on an io thread and is
  // expected to throw before the comparison.
  co_return io.block_on(current_thread()) == std::thread::id() ? 1 : 2;
}

TEST(IoRuntimeTest, RunsCoroutinesOnItsThreads) {
  IoRuntime io(3);
  EXPECT_EQ(io.thread_count(), 3u);
  EXPECT_FALSE(io.running());
  EXPECT_THROW(io.block_on(current_thread()), std::logic_error);  // not started
  io.start();
  io.start();  // no second set of threads
  EXPECT_TRUE(io.running());
  std::set<std::thread::id> seen;
  for (int i = 0; i < 50; ++i) seen.insert(io.block_on(current_thread()));
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
  // Only an upper bound: the threads share the work, and nothing promises that each of them gets
  // some of the 50 runs.
  EXPECT_LE(seen.size(), 3u);
  EXPECT_THROW(io.block_on(fail()), std::domain_error);
  EXPECT_THROW(io.block_on(nested_block_on(io)), std::logic_error);  // would deadlock
}

TEST(IoRuntimeTest, StopsAndStartsAgain) {
  IoRuntime io(2);
  io.start();
  EXPECT_NE(io.block_on(current_thread()), std::this_thread::get_id());
  // stop() comes before join(), which waits for the threads to end; after both, start() must give
  // a runtime that runs coroutines again.
  io.stop();
  io.join();
  EXPECT_FALSE(io.running());
  io.start();
  EXPECT_TRUE(io.running());
  EXPECT_NE(io.block_on(current_thread()), std::this_thread::get_id());
}

TEST(IoRuntimeTest, DefaultSize) {
  EXPECT_GE(IoRuntime::default_threads(), 2u);
  EXPECT_GE(IoRuntime::default_threads_per_context(), 2u);
  IoRuntime io(0);  // at least one thread
  EXPECT_EQ(io.thread_count(), 1u);
}

// Which thread runs `executor`'s handlers, asked from outside the runtime.
std::thread::id thread_of(const asio::any_io_executor& executor) {
  // get() blocks the calling thread, so a call from the context's own thread would wait for work
  // that thread can no longer run.
  return asio::co_spawn(executor, current_thread(), asio::use_future).get();
}

TEST(IoRuntimeTest, AContextPerThreadRunsEachContextOnAThreadOfItsOwn) {
  IoRuntime io(3, IoModel::context_per_thread);
  io.start();
  const std::vector<asio::any_io_executor> executors = io.executors();
  ASSERT_EQ(executors.size(), 3u);
  EXPECT_TRUE(executors.front() == io.executor());
  std::set<std::thread::id> threads;
  for (const auto& executor : executors) {
    const std::thread::id first = thread_of(executor);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(thread_of(executor), first) << "a context ran on a second thread";
    threads.insert(first);
  }
  // Each context kept to one thread above; three distinct ids show that no two contexts share one.
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // Here block_on runs its coroutine on the first context.
  EXPECT_EQ(io.block_on(current_thread()), thread_of(executors.front()));
  // block_on from any of the threads would wait for itself.
  auto nested = asio::co_spawn(
      executors[2],
      [&io]() -> asio::awaitable<bool> {
        // The coroutine runs on the third context while block_on would use the first, so the
        // refusal must cover each thread of the runtime and not just the one that would do the
        // work.
        try {
          io.block_on(current_thread());
        } catch (const std::logic_error&) {
          co_return true;
        }
        co_return false;
      },
      asio::use_future);
  EXPECT_TRUE(nested.get());
}

TEST(IoRuntimeTest, IoThreadExecutorsNameEveryContextOfAContextPerThreadRuntime) {
  IoRuntime per_thread(2, IoModel::context_per_thread);
  // The runtime is not started: executors exist from construction, and here they are only
  // compared.
  const std::vector<asio::any_io_executor> executors = per_thread.executors();
  for (const auto& executor : executors) {
    // From a context's own executor, or a strand over it: every context, the first one first.
    for (const asio::any_io_executor& from : {executor, asio::any_io_executor(asio::make_strand(executor))}) {
      const auto found = io_thread_executors(from);
      ASSERT_EQ(found.size(), 2u);
      EXPECT_TRUE(found[0] == executors[0]);
      EXPECT_TRUE(found[1] == executors[1]);
    }
  }
  // Without a model argument the two threads share a single context, so there is one executor,
  // found through a strand too.
  IoRuntime shared(2);
  ASSERT_EQ(shared.executors().size(), 1u);
  const auto found = io_thread_executors(asio::make_strand(shared.executor()));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.front() == shared.executor());
}

}  // namespace io_runtime_test
}  // namespace wexo::async
