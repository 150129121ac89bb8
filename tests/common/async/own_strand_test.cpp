// on_own_strand(): a task runs on a strand; on the caller's own when the caller already runs on one.
#include "common/async/own_strand.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_io.hpp"

namespace wexo::async {
namespace own_strand_test {

asio::awaitable<asio::any_io_executor> executor_inside() { co_return co_await asio::this_coro::executor; }

asio::awaitable<asio::any_io_executor> nested_executor() { co_return co_await on_own_strand(executor_inside()); }

TEST(OnOwnStrand, ATaskGetsAStrandOfItsOwnUnlessItsCallerRunsOnOne) {
  wexo::testing::TestIo io;

  const asio::any_io_executor from_bare = io.run(on_own_strand(executor_inside()));
  EXPECT_TRUE(is_strand(from_bare));
  EXPECT_NE(from_bare, io.executor());

  // Called from a strand, the task shares it: a nested strand would put each of its handlers
  // through two queues and serialize nothing more.
  const asio::any_io_executor strand = new_strand(io.executor());
  std::future<asio::any_io_executor> from_strand =
      io.spawn(asio::co_spawn(strand, nested_executor(), asio::use_awaitable));
  EXPECT_EQ(from_strand.get(), strand);
}

}  // namespace own_strand_test
}  // namespace wexo::async
