// A SQLite pool whose callers give up at random moments, on several io threads, still serves
// everyone afterwards: no connection, no turn of the writer and no queued batch is left behind.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/async/io_runtime.hpp"
#include "common/async/own_strand.hpp"
#include "common/async/timeout.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace sqlite_pool_cancellation_test {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::string_view kInsert = "INSERT INTO t (x) VALUES ($1)";

enum class Call { batch, write, read, transaction, hold };

// What the callers did, shared by all of them.
struct Storm {
  std::mutex mutex;
  std::vector<std::int64_t> batched;  // every value sent in a batch: each must end up stored
  std::atomic<int> finished{0};
  std::array<std::atomic<int>, 5> running{};  // callers still running, by call (for the report)
  std::string unfinished() const {
    static constexpr const char* names[] = {"batch", "write", "read", "transaction", "hold"};
    std::string out;
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (running[i].load() != 0) out += std::string(" ") + names[i] + ":" + std::to_string(running[i].load());
    }
    return out;
  }
};

SqlError failed(std::string what) { return SqlError::make(ErrorKind::usage, std::move(what)); }

Awaitable<Result<void, SqlError>> insert_and_count(Transaction& tx, std::int64_t value) {
  WEXO_CO_TRY(auto inserted, co_await tx.execute(kInsert, value));
  (void)inserted;
  WEXO_CO_TRY(auto count, co_await tx.fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
  (void)count;
  co_return Result<void, SqlError>();
}

Awaitable<void> pause(std::chrono::microseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Awaitable<Result<void, SqlError>> perform(std::shared_ptr<SqlitePool> pool, Call call, std::int64_t value,
                                          std::chrono::microseconds held) {
  switch (call) {
    case Call::batch: {
      std::vector<BatchStatement> batch;
      batch.push_back({kInsert, make_params(value)});
      batch.push_back({"SELECT COUNT(*) FROM t", {}, true});
      auto writing = pool->write_batch(std::move(batch));
      auto outcomes = co_await std::move(writing);
      if (!outcomes[0] || !*outcomes[0]) co_return unexpected(failed("the batch failed"));
      co_return Result<void, SqlError>();
    }
    case Call::write: {
      WEXO_CO_TRY(auto inserted, co_await pool->execute(kInsert, value));
      (void)inserted;
      co_return Result<void, SqlError>();
    }
    case Call::read: {
      WEXO_CO_TRY(auto count, co_await pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
      (void)count;
      co_return Result<void, SqlError>();
    }
    case Call::transaction: {
      auto body = [value](Transaction& tx) { return insert_and_count(tx, value); };
      co_return co_await pool->transaction(TransactionMode::immediate, body);
    }
    case Call::hold: {
      auto connection = co_await pool->acquire();
      if (!connection) co_return unexpected(std::move(connection).error());
      auto pausing = pause(held);
      co_await std::move(pausing);
      WEXO_CO_TRY(auto one, co_await connection->fetch_one<std::int64_t>("SELECT 1"));
      (void)one;
      co_return Result<void, SqlError>();
    }
  }
  co_return Result<void, SqlError>();
}

constexpr std::chrono::microseconds kNever = std::chrono::microseconds::max();
constexpr int kBareFrom = 90;  // callers from this percentile on run on the bare io threads
constexpr int kCallsWhenPatient = 8;

// One caller: runs its call and gives up after `patience`, which cancels the call wherever it is
// waiting (kNever: it waits for the end).
Awaitable<void> caller(std::shared_ptr<SqlitePool> pool, std::shared_ptr<Storm> shared, Call call, std::int64_t value,
                       std::chrono::microseconds patience, std::chrono::microseconds held) {
  Storm& storm = *shared;
  storm.running[static_cast<std::size_t>(call)].fetch_add(1);
  if (call == Call::batch) {
    std::lock_guard lock(storm.mutex);
    storm.batched.push_back(value);
  }
  try {
    auto performing = perform(pool, call, value, held);
    if (patience == kNever) {
      // A caller that never gives up makes its call several times over, back to back: each time it
      // takes a connection while others give theirs back on other threads.
      (void)co_await std::move(performing);
      for (int again = 1; again < kCallsWhenPatient; ++again) {
        auto repeating = perform(pool, call == Call::batch ? Call::read : call, -value * 100 - again, held);
        (void)co_await std::move(repeating);
      }
      storm.running[static_cast<std::size_t>(call)].fetch_sub(1);
      storm.finished.fetch_add(1);
      co_return;
    }
    auto bounded = async::with_timeout(async::SystemClock::instance(), patience, std::move(performing));
    (void)co_await std::move(bounded);
  } catch (...) {
    // A cancellation that reached the call as an exception: giving up that way is allowed too.
  }
  storm.running[static_cast<std::size_t>(call)].fetch_sub(1);
  storm.finished.fetch_add(1);
}

template <typename T>
Result<T, async::TimedOut> within(async::IoRuntime& io, std::chrono::milliseconds limit, Awaitable<T> work) {
  auto bounded = async::with_timeout(async::SystemClock::instance(), limit, std::move(work));
  return io.block_on(async::on_own_strand(std::move(bounded)));
}

bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds every connection of the pool at once, then lets them go.
Awaitable<Result<std::size_t, SqlError>> take_all(std::shared_ptr<SqlitePool> pool, std::size_t count) {
  std::vector<PooledConnection> held;
  for (std::size_t i = 0; i < count; ++i) {
    auto connection = co_await pool->acquire();
    if (!connection) co_return unexpected(std::move(connection).error());
    held.push_back(std::move(connection).value());
  }
  co_return held.size();
}

TEST(SqlitePoolCancellation, CallersGivingUpAtRandomMomentsLeaveNothingBehind) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  wexo::testing::TempDir folder;
  async::IoRuntime io(4);
  io.start();
  PoolSettings settings{.max_connections = 3, .acquire_timeout = 10s};
  const std::string url = "sqlite://" + (folder.path() / "storm.db").string();
  auto opened = io.block_on(SqlitePool::connect(PoolRuntime{io.executor()}, url, settings));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  ASSERT_TRUE(io.block_on(pool->execute_script("CREATE TABLE t (x INTEGER PRIMARY KEY)")).has_value());

  auto shared_storm = std::make_shared<Storm>();  // outlives a caller that never finished
  Storm& storm = *shared_storm;
  constexpr int kWaves = 48;
  constexpr int kCallersPerWave = 40;
  std::int64_t next_value = 1;
  std::uniform_int_distribution<int> pick_call(0, 4);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> micros(0, 2500);
  for (int wave = 0; wave < kWaves; ++wave) {
    for (int i = 0; i < kCallersPerWave; ++i) {
      const Call call = static_cast<Call>(pick_call(random));
      // Most callers give up at a random moment, some at once, a few never.
      const int p = percent(random);
      const std::chrono::microseconds patience(p < 10 ? 0 : p < 85 ? micros(random) : 10'000'000);
      const std::chrono::microseconds held(micros(random) / 5);
      // A caller that races nothing of its own may run on the bare io threads: the pool's own waits
      // must not rely on a strand of the caller's.
      auto calling = caller(pool, shared_storm, call, next_value++, p >= kBareFrom ? kNever : patience, held);
      if (p >= kBareFrom) {
        asio::co_spawn(io.context(), std::move(calling), asio::detached);
      } else {
        asio::co_spawn(asio::make_strand(io.context()), std::move(calling), asio::detached);
      }
    }
    const int expected = (wave + 1) * kCallersPerWave;
    ASSERT_TRUE(poll_until(5s, [&] { return storm.finished.load() == expected; }))
        << expected - storm.finished.load() << " callers never finished (wave " << wave << "):" << storm.unfinished();
  }

  // A write and a read go through at once.
  auto write = within(io, 2s, pool->execute(kInsert, std::int64_t{-1}));
  ASSERT_TRUE(write.has_value()) << "a write found the writer still taken";
  ASSERT_TRUE(write->has_value()) << (*write).error().message;
  auto read = within(io, 2s, pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(read.has_value()) << "a read found no connection";
  ASSERT_TRUE(read->has_value()) << (*read).error().message;

  // A batch after everything else: the writer's queue runs in arrival order, so once it is done
  // every batch queued before it ran too, including those whose callers gave up.
  std::vector<BatchStatement> last;
  last.push_back({kInsert, make_params(std::int64_t{-2})});
  auto batch = within(io, 2s, pool->write_batch(std::move(last)));
  ASSERT_TRUE(batch.has_value()) << "a batch found the writer's queue stuck";
  ASSERT_TRUE((*batch)[0] && *(*batch)[0]) << "the last batch failed";
  auto stored = io.block_on(pool->fetch_all<std::int64_t>("SELECT x FROM t WHERE x > 0 ORDER BY x"));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  std::vector<std::int64_t> missing;
  for (std::int64_t value : storm.batched) {
    if (!std::binary_search(stored->begin(), stored->end(), value)) missing.push_back(value);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " batched writes were lost";

  // Every connection is back: idle in the pool (abandoned transactions are rolled back first),
  // and all of them can be taken at once.
  EXPECT_TRUE(poll_until(2s,
                         [&] {
                           const auto status = pool->status();
                           return status.waiting == 0 && status.idle == status.open;
                         }))
      << "open " << pool->status().open << ", idle " << pool->status().idle << ", waiting " << pool->status().waiting;
  auto all = within(io, 2s, take_all(pool, settings.max_connections));
  ASSERT_TRUE(all.has_value()) << "not every connection came back";
  EXPECT_TRUE(all->has_value()) << (*all).error().message;

  pool->close();
  pool.reset();
  opened = Result<std::shared_ptr<SqlitePool>, SqlError>(nullptr);
  io.stop();
  io.join();
}

}  // namespace sqlite_pool_cancellation_test
}  // namespace wexo::sql::testing
