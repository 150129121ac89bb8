#include "common/async/io_runtime.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

namespace wexo::async {
namespace io_runtime_test {

asio::awaitable<std::thread::id> current_thread() { co_return std::this_thread::get_id(); }

asio::awaitable<int> fail() {
  throw std::domain_error("bad input");
  co_return 0;
}

asio::awaitable<int> nested_block_on(IoRuntime& io) {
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
  EXPECT_LE(seen.size(), 3u);
  EXPECT_THROW(io.block_on(fail()), std::domain_error);
  EXPECT_THROW(io.block_on(nested_block_on(io)), std::logic_error);  // would deadlock
}

TEST(IoRuntimeTest, StopsAndStartsAgain) {
  IoRuntime io(2);
  io.start();
  EXPECT_NE(io.block_on(current_thread()), std::this_thread::get_id());
  io.stop();
  io.join();
  EXPECT_FALSE(io.running());
  io.start();
  EXPECT_TRUE(io.running());
  EXPECT_NE(io.block_on(current_thread()), std::this_thread::get_id());
}

TEST(IoRuntimeTest, DefaultSize) {
  EXPECT_GE(IoRuntime::default_threads(), 2u);
  IoRuntime io(0);  // at least one thread
  EXPECT_EQ(io.thread_count(), 1u);
}

}  // namespace io_runtime_test
}  // namespace wexo::async
