// Everything the pool times goes by its clock: the acquire timeout, idle and lifetime expiry.
#include "tests/common/sql/pool_fixture.hpp"

namespace wexo::sql::testing {
namespace pool_clock_test {

using namespace std::chrono_literals;
using wexo::testing::IoPump;

class PoolClockTest : public PoolTest {
 protected:
  void TearDown() override {
    pool_.reset();
    pump_.drain();  // lets the pool's reaper see the pool gone and end
  }

  PoolRuntime manual_runtime() { return PoolRuntime{.executor = pump_.executor(), .clock = &clock_}; }

  std::shared_ptr<Pool> open_manual(PoolSettings settings = {}) {
    auto task = pump_.spawn(dialect() == Dialect::sqlite
                                ? widen(SqlitePool::connect(manual_runtime(), "sqlite::memory:", settings))
                                : widen(PgPool::connect(manual_runtime(), scratch_->url(), settings)));
    EXPECT_TRUE(settle(pump_, [&] { return task->done(); }));
    auto opened = task->get();
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return opened.has_value() ? opened.value() : nullptr;
  }

  template <typename P>
  static Awaitable<Result<std::shared_ptr<Pool>, SqlError>> widen(
      Awaitable<Result<std::shared_ptr<P>, SqlError>> open) {
    auto pool = co_await std::move(open);
    if (!pool) co_return unexpected(std::move(pool).error());
    co_return std::shared_ptr<Pool>(std::move(pool).value());
  }

  // The tasks that close idle connections: SQLite's writer connection is a pool of its own.
  std::size_t reapers() const { return dialect() == Dialect::sqlite ? 2 : 1; }

  // Runs one statement to completion on the pump.
  Result<std::int64_t, SqlError> count_marks(Pool& pool) {
    auto task = pump_.spawn(pool.fetch_one<std::int64_t>("SELECT COUNT(*) FROM mark"));
    EXPECT_TRUE(settle(pump_, [&] { return task->done(); }));
    return task->get();
  }
  void create_mark(Pool& pool) {
    // A temporary table lives only on the connection that made it: it tells connections apart.
    auto task = pump_.spawn(pool.execute_script("CREATE TEMPORARY TABLE mark (x INTEGER)"));
    ASSERT_TRUE(settle(pump_, [&] { return task->done(); }));
    ASSERT_TRUE(task->get().has_value());
  }

  IoPump pump_;  // outlives the clock: parked sleepers refer to it
  async::ManualClock clock_;
};

TEST_P(PoolClockTest, AcquireWaitsThirtySecondsOfItsClock) {
  pool_ = open_manual(PoolSettings{.max_connections = 1});
  ASSERT_TRUE(pool_);
  auto held = pump_.spawn(pool_->acquire());
  ASSERT_TRUE(settle(pump_, [&] { return held->done(); }));
  auto lease = held->get();
  ASSERT_TRUE(lease.has_value());
  auto waiting = pump_.spawn(pool_->acquire());
  pump_.drain();
  ASSERT_EQ(pool_->status().waiting, 1u);
  ASSERT_EQ(clock_.sleepers(), 1u + reapers()) << "the waiter and the idle reapers";
  pump_.advance(clock_, 29s + 999ms);
  EXPECT_FALSE(waiting->done());
  pump_.advance(clock_, 1ms);
  ASSERT_TRUE(settle(pump_, [&] { return waiting->done(); }));
  auto outcome = waiting->get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, ErrorKind::pool_timed_out);
  EXPECT_EQ(pool_->status().waiting, 0u);
  EXPECT_EQ(clock_.sleepers(), reapers()) << "only the idle reapers sleep";
}

TEST_P(PoolClockTest, ClosesConnectionsIdleForTenMinutes) {
  pool_ = open_manual();
  ASSERT_TRUE(pool_);
  create_mark(*pool_);
  pump_.advance(clock_, 599s);
  EXPECT_TRUE(count_marks(*pool_).has_value()) << "the same connection within 600 s";
  pump_.advance(clock_, 600s);
  auto fresh = count_marks(*pool_);
  ASSERT_FALSE(fresh.has_value()) << "a new connection after 600 s idle";
  EXPECT_EQ(pool_->status().open, 1u);
}

TEST_P(PoolClockTest, ClosesIdleConnectionsWithoutAnyTraffic) {
  pool_ = open_manual();
  ASSERT_TRUE(pool_);
  ASSERT_EQ(pool_->status().idle, 1u);
  pump_.advance(clock_, 599s);
  EXPECT_EQ(pool_->status().open, 1u);
  pump_.advance(clock_, 1s);
  EXPECT_EQ(pool_->status().open, 0u);
  EXPECT_EQ(pool_->status().idle, 0u);
  // The pool opens a connection again when one is needed.
  create_mark(*pool_);
  EXPECT_EQ(pool_->status().open, 1u);
}

TEST_P(PoolClockTest, ReplacesConnectionsOlderThanThirtyMinutes) {
  pool_ = open_manual();
  ASSERT_TRUE(pool_);
  create_mark(*pool_);
  // Used every 500 s, the connection never idles for 600 s, but it ages.
  for (int i = 0; i < 3; ++i) {
    pump_.advance(clock_, 500s);
    EXPECT_TRUE(count_marks(*pool_).has_value()) << "at " << (i + 1) * 500 << " s";
  }
  pump_.advance(clock_, 300s);
  EXPECT_FALSE(count_marks(*pool_).has_value()) << "replaced at 1800 s";
}

INSTANTIATE_TEST_SUITE_P(BothDialects, PoolClockTest, ::testing::Values(Dialect::sqlite, Dialect::postgres),
                         dialect_name);

}  // namespace pool_clock_test
}  // namespace wexo::sql::testing
