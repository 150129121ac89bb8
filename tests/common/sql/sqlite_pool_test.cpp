// SQLite specifics of the pool: private in-memory databases, write transactions, statement cache.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/sql/sqlite_checkpointer.hpp"
#include "tests/common/sql/pool_fixture.hpp"
#include "tests/support/io_pump.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace sqlite_pool_test {

using namespace std::chrono_literals;
using wexo::testing::run_on;

Awaitable<Result<std::shared_ptr<SqlitePool>, SqlError>> open_sqlite(boost::asio::io_context& io, std::string url,
                                                                     PoolSettings settings = {}) {
  return SqlitePool::connect(PoolRuntime{io.get_executor()}, url, settings);
}

// Closes the pool of a file database, lets its connections go and removes its folder.
void close_and_remove(boost::asio::io_context& io, std::shared_ptr<SqlitePool>& pool,
                      Result<std::shared_ptr<SqlitePool>, SqlError>& opened, const std::filesystem::path& folder) {
  pool->close();
  pool.reset();
  opened = Result<std::shared_ptr<SqlitePool>, SqlError>(nullptr);
  io.restart();
  io.poll();
  wexo::testing::remove_tree(folder);
}

TEST(SqlitePool, EachInMemoryPoolHasADatabaseOfItsOwn) {
  boost::asio::io_context io;
  auto first = run_on(io, open_sqlite(io, "sqlite::memory:"));
  auto second = run_on(io, open_sqlite(io, "sqlite::memory:"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(run_on(io, (*first)->execute("CREATE TABLE only_here (x INTEGER)")).has_value());
  auto elsewhere = run_on(io, (*second)->execute("SELECT * FROM only_here"));
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_NE(elsewhere.error().message.find("no such table"), std::string::npos);
  EXPECT_TRUE(run_on(io, (*first)->execute("SELECT * FROM only_here")).has_value());
}

TEST(SqlitePool, InMemoryDataOutlivesEveryPooledConnection) {
  wexo::testing::IoPump pump;  // outlives the clock: parked sleepers refer to it
  async::ManualClock clock;
  auto opened = pump.spawn(SqlitePool::connect(PoolRuntime{.executor = pump.executor(), .clock = &clock},
                                               "sqlite::memory:", PoolSettings{}));
  ASSERT_TRUE(settle(pump, [&] { return opened->done(); }));
  auto pool = opened->get();
  ASSERT_TRUE(pool.has_value());
  auto created = pump.spawn((*pool)->execute_script("CREATE TABLE kept (x INTEGER); INSERT INTO kept VALUES (7)"));
  ASSERT_TRUE(settle(pump, [&] { return created->done(); }));
  ASSERT_TRUE(created->get().has_value());
  // The pool's only connection idles out; the next statement runs on a fresh one.
  pump.advance(clock, 600s);
  auto kept = pump.spawn((*pool)->fetch_one<std::int64_t>("SELECT x FROM kept"));
  ASSERT_TRUE(settle(pump, [&] { return kept->done(); }));
  auto value = kept->get();
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(*value, 7);
  EXPECT_EQ((*pool)->status().open, 1u);
}

TEST(SqlitePool, ImmediateWriteTransactionsWaitForEachOtherInsteadOfFailing) {
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-sql-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  boost::asio::io_context io;
  auto opened = run_on(io, open_sqlite(io, "sqlite://" + (folder / "w.sqlite").string()));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  ASSERT_TRUE(run_on(io, pool->execute("CREATE TABLE t (x INTEGER)")).has_value());

  // Each writer reads, then writes: with deferred transactions the second upgrade would fail
  // with SQLITE_BUSY at once; with BEGIN IMMEDIATE the second writer waits its turn.
  auto writer = [](std::shared_ptr<SqlitePool> pool, std::int64_t value,
                   std::chrono::milliseconds hold) -> Awaitable<Result<void, SqlError>> {
    co_return co_await pool->transaction(
        TransactionMode::immediate, [value, hold](Transaction& tx) -> Awaitable<Result<void, SqlError>> {
          WEXO_CO_TRY(auto count, co_await tx.fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
          (void)count;
          WEXO_CO_TRY(auto n, co_await tx.execute("INSERT INTO t VALUES ($1)", value));
          (void)n;
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, hold);
          co_await timer.async_wait(boost::asio::use_awaitable);
          co_return Result<void, SqlError>();
        });
  };
  std::vector<Result<void, SqlError>> outcomes;
  run_on(io,
         [](auto writer, std::shared_ptr<SqlitePool> pool,
            std::vector<Result<void, SqlError>>& outcomes) -> Awaitable<int> {
           auto executor = co_await boost::asio::this_coro::executor;
           int done = 0;
           for (std::int64_t i = 0; i < 2; ++i) {
             boost::asio::co_spawn(
                 executor,
                 [&, i]() -> Awaitable<void> {
                   outcomes.push_back(co_await writer(pool, i, 100ms));
                   ++done;
                 },
                 boost::asio::detached);
           }
           while (done < 2) {
             boost::asio::steady_timer tick(executor, 10ms);
             co_await tick.async_wait(boost::asio::use_awaitable);
           }
           co_return 0;
         }(writer, pool, outcomes));
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*run_on(io, pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t")), 2);
  close_and_remove(io, pool, opened, folder);
}

// A read meets a writer's lock on the blocking pool, which waits the busy timeout out.
TEST(SqlitePool, AReadWaitsOutAWritersLockInsteadOfFailing) {
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-sql-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  boost::asio::io_context io;
  SqliteOptions options;
  options.filename = (folder / "r.sqlite").string();
  options.journal_mode = "DELETE";  // a writer's exclusive lock keeps readers out
  auto opened = run_on(io, SqlitePool::open(PoolRuntime{io.get_executor()}, options, PoolSettings{}));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  ASSERT_TRUE(run_on(io, pool->execute_script("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)")).has_value());

  auto seen = run_on(io, [](std::shared_ptr<SqlitePool> pool) -> Awaitable<Result<std::int64_t, SqlError>> {
    auto writer = co_await pool->acquire();
    if (!writer) co_return unexpected(std::move(writer).error());
    WEXO_CO_CHECK(co_await writer->execute_script("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2)"));
    auto executor = co_await boost::asio::this_coro::executor;
    std::optional<Result<std::int64_t, SqlError>> read;
    boost::asio::co_spawn(
        executor, [&]() -> Awaitable<void> { read = co_await pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"); },
        boost::asio::detached);
    boost::asio::steady_timer hold(executor, 100ms);
    co_await hold.async_wait(boost::asio::use_awaitable);
    EXPECT_FALSE(read.has_value()) << "the read did not wait for the lock";
    WEXO_CO_CHECK(co_await writer->execute_script("COMMIT"));
    while (!read) {
      boost::asio::steady_timer tick(executor, 5ms);
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
    co_return std::move(*read);
  }(pool));
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(*seen, 2);
  close_and_remove(io, pool, opened, folder);
}

// A long read runs to its end (on the blocking pool), again and again.
TEST(SqlitePool, AReadLongerThanTheInlineBudgetStillCompletes) {
  boost::asio::io_context io;
  auto pool = run_on(io, open_sqlite(io, "sqlite::memory:"));
  ASSERT_TRUE(pool.has_value());
  for (int round = 0; round < 2; ++round) {
    auto count = run_on(io, (*pool)->fetch_one<std::int64_t>(
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) "
                                "SELECT COUNT(*) FROM n",
                                std::int64_t{300000}));
    ASSERT_TRUE(count.has_value()) << count.error().message;
    EXPECT_EQ(*count, 300000);
  }
}

// Writes sent to the pool run on its writer's connection: a caller that holds every reader's
// connection does not hold them up, and the next read on any connection sees them.
TEST(SqlitePool, WritesDoNotWaitForTheReadersConnections) {
  boost::asio::io_context io;
  auto pool = run_on(io, open_sqlite(io, "sqlite::memory:", PoolSettings{.max_connections = 1, .acquire_timeout = 2s}));
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(run_on(io, (*pool)->execute("CREATE TABLE t (x INTEGER)")).has_value());
  auto seen = run_on(io, [](std::shared_ptr<SqlitePool> pool) -> Awaitable<Result<std::int64_t, SqlError>> {
    auto held = co_await pool->acquire();
    if (!held) co_return unexpected(std::move(held).error());
    WEXO_CO_TRY(auto inserted, co_await pool->execute("INSERT INTO t VALUES ($1)", std::int64_t{5}));
    (void)inserted;
    std::vector<BatchStatement> batch;
    batch.push_back({"INSERT INTO t VALUES ($1)", make_params(std::int64_t{6})});
    auto writing = pool->write_batch(std::move(batch));
    const std::vector<BatchOutcome> outcomes = co_await std::move(writing);
    if (!outcomes[0] || !*outcomes[0]) co_return unexpected(SqlError::make(ErrorKind::usage, "the batch failed"));
    co_return co_await held->fetch_one<std::int64_t>("SELECT SUM(x) FROM t");
  }(*pool));
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(*seen, 11);
}

// Batches queued while the writer is busy are committed together, and each ends exactly as it would
// have alone: a failed statement (a unique key, a statement after it marked after_success) touches
// no other batch, and an error that ends the shared transaction (RAISE(ROLLBACK) in a trigger)
// leaves every other batch as it would have been without it.
TEST(SqlitePool, QueuedBatchesCommittedTogetherEachEndAsAlone) {
  struct Round {
    const char* name;
    bool with_rollback;  // batch 10 holds a statement that ends its transaction
  };
  for (const Round& round : {Round{"a failed statement", false}, Round{"a transaction ended", true}}) {
    SCOPED_TRACE(round.name);
    boost::asio::io_context io;
    auto opened = run_on(io, open_sqlite(io, "sqlite::memory:"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    std::shared_ptr<SqlitePool> pool = *opened;
    ASSERT_TRUE(run_on(io, pool->execute_script("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);"
                                                "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.x = 666 "
                                                "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"))
                    .has_value());
    constexpr std::string_view insert = "INSERT INTO t VALUES ($1)";
    constexpr std::int64_t kBatches = 40;
    // How each statement of each batch must end: not run, failed, or one row written.
    struct Expected {
      std::int64_t value;
      bool after_success;
      bool ran;
      bool succeeds;
    };
    std::vector<std::vector<Expected>> plans;
    for (std::int64_t k = 0; k < kBatches; ++k) {
      if (k == 5) {
        plans.push_back({{1, false, true, false}, {2005, true, false, false}, {3005, false, true, true}});
      } else if (k == 10 && round.with_rollback) {
        // Alone: the rollback undoes 1010 (reported with its error) and 3010 runs on its own.
        plans.push_back({{1010, false, true, false}, {666, false, true, false}, {3010, false, true, true}});
      } else {
        plans.push_back({{1000 + k, false, true, true}, {2000 + k, true, true, true}});
      }
    }
    std::vector<std::optional<std::vector<BatchOutcome>>> results(plans.size());
    // Every batch is queued before the io context runs: the writer takes them as one group.
    for (std::size_t k = 0; k < plans.size(); ++k) {
      std::vector<BatchStatement> batch;
      for (const Expected& e : plans[k]) batch.push_back({insert, make_params(e.value), e.after_success});
      boost::asio::co_spawn(
          io,
          [](std::shared_ptr<SqlitePool> pool, std::vector<BatchStatement> batch,
             std::optional<std::vector<BatchOutcome>>& result) -> Awaitable<void> {
            auto writing = pool->write_batch(std::move(batch));
            result = co_await std::move(writing);
          }(pool, std::move(batch), results[k]),
          boost::asio::detached);
    }
    auto all_in = [&] {
      return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    };
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!all_in() && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
    std::vector<std::int64_t> kept{1};
    for (std::size_t k = 0; k < plans.size(); ++k) {
      ASSERT_TRUE(results[k].has_value()) << k;
      ASSERT_EQ(results[k]->size(), plans[k].size()) << k;
      for (std::size_t i = 0; i < plans[k].size(); ++i) {
        const Expected& e = plans[k][i];
        const BatchOutcome& outcome = (*results[k])[i];
        ASSERT_EQ(outcome.has_value(), e.ran) << k << "/" << i;
        if (!e.ran) continue;
        ASSERT_EQ(outcome->has_value(), e.succeeds) << k << "/" << i;
        if (e.succeeds) {
          EXPECT_EQ(**outcome, 1) << k << "/" << i;
          kept.push_back(e.value);
        }
      }
    }
    if (round.with_rollback) {
      EXPECT_NE((*results[10])[1]->error().message.find("refused"), std::string::npos);
      EXPECT_NE((*results[10])[0]->error().message.find("refused"), std::string::npos);
    }
    EXPECT_EQ((*results[5])[0]->error().constraint, Constraint::unique);
    std::sort(kept.begin(), kept.end());
    auto stored = run_on(io, pool->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(*stored, kept);
    // Nothing was left open: the next write goes through on its own.
    auto later = run_on(io, pool->execute("INSERT INTO t VALUES (5)"));
    ASSERT_TRUE(later.has_value()) << later.error().message;
  }
}

// A change check fails exactly when the statement before it changed no row, and then ends its
// batch there (the statements after it run after_success); the row written before it is kept.
// The same alone and in a group committed together, where it fails its own batch and no other.
TEST(SqlitePool, AChangeCheckEndsItsBatchAfterAStatementThatChangedNoRow) {
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "in a group" : "alone");
    boost::asio::io_context io;
    auto opened = run_on(io, open_sqlite(io, "sqlite::memory:"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    std::shared_ptr<SqlitePool> pool = *opened;
    ASSERT_TRUE(
        run_on(io, pool->execute_script("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1), (2)"))
            .has_value());
    struct Case {
      std::string_view first;  // changes a row or not
      std::int64_t value;
      bool changes;
    };
    const std::vector<Case> cases{{"INSERT OR IGNORE INTO t VALUES ($1)", 10, true},
                                  {"INSERT OR IGNORE INTO t VALUES ($1)", 1, false},
                                  {"UPDATE t SET x = x + 100 WHERE x = $1", 2, true},
                                  {"UPDATE t SET x = x + 100 WHERE x = $1", 7, false},
                                  {"DELETE FROM t WHERE x = $1", 8, false}};
    auto batch_of = [](const Case& c) {
      std::vector<BatchStatement> batch;
      batch.push_back({c.first, make_params(c.value)});
      batch.push_back({{}, {}, true, true, true});
      batch.push_back({"INSERT INTO t VALUES ($1)", make_params(c.value + 1000), true});
      return batch;
    };
    std::vector<std::optional<std::vector<BatchOutcome>>> results(cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
      if (!grouped) {
        results[k] = run_on(io, pool->write_batch(batch_of(cases[k])));
        continue;
      }
      // Queued before the io context runs: the writer takes them as one group.
      boost::asio::co_spawn(
          io,
          [](std::shared_ptr<SqlitePool> pool, std::vector<BatchStatement> batch,
             std::optional<std::vector<BatchOutcome>>& result) -> Awaitable<void> {
            auto writing = pool->write_batch(std::move(batch));
            result = co_await std::move(writing);
          }(pool, batch_of(cases[k]), results[k]),
          boost::asio::detached);
    }
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto all_in = [&] {
      return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    };
    while (!all_in() && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
    std::vector<std::int64_t> kept{1};
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(cases[k].value);
      ASSERT_TRUE(results[k].has_value());
      const std::vector<BatchOutcome>& outcomes = *results[k];
      ASSERT_EQ(outcomes.size(), 3u);
      ASSERT_TRUE(outcomes[0] && outcomes[0]->has_value());
      EXPECT_EQ(**outcomes[0], cases[k].changes ? 1 : 0);
      ASSERT_TRUE(outcomes[1].has_value());
      EXPECT_EQ(outcomes[1]->has_value(), cases[k].changes);
      EXPECT_EQ(outcomes[2].has_value(), cases[k].changes);
      if (cases[k].changes) {
        EXPECT_TRUE(outcomes[2]->has_value());
        kept.push_back(cases[k].value + 1000);
      }
    }
    kept.push_back(10);
    kept.push_back(102);
    std::sort(kept.begin(), kept.end());
    auto stored = run_on(io, pool->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(*stored, kept);
  }
}

// A planned read that binds the time now gets it after its own values, in the form SQLite's
// strftime('%Y-%m-%dT%H:%M:%fZ', 'now') gives, read when the read runs: never after SQLite's own
// current time in the same statement, and at most a moment before it.
TEST(SqlitePool, APlannedReadThatBindsTheTimeNowGetsItAfterItsValues) {
  boost::asio::io_context io;
  auto opened = run_on(io, open_sqlite(io, "sqlite::memory:"));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  struct Read {
    std::optional<std::string> error;
    std::int64_t value = 0;
    std::string bound, sqlite_now;
  };
  auto read = std::make_shared<Read>();
  SqliteBatchPlan plan{"SELECT $1 AS value, $2 AS now, strftime('%Y-%m-%dT%H:%M:%fZ', 'now') AS sqlite_now",
                       make_params(std::int64_t{7}),
                       [read](Result<ResultSet, SqlError> found) {
                         if (!found) {
                           read->error = found.error().message;
                         } else if (!found->empty()) {
                           read->value = found->row(0).at<std::int64_t>(0).value();
                           read->bound = found->row(0).at<std::string>(1).value();
                           read->sqlite_now = found->row(0).at<std::string>(2).value();
                         }
                         return std::vector<BatchStatement>();
                       },
                       true};
  (void)run_on(io, pool->write_planned(std::move(plan)));
  ASSERT_FALSE(read->error) << *read->error;
  EXPECT_EQ(read->value, 7);
  ASSERT_EQ(read->bound.size(), read->sqlite_now.size()) << read->bound;
  EXPECT_EQ(read->bound.substr(19, 1), ".");
  EXPECT_EQ(read->bound.back(), 'Z');
  EXPECT_LE(read->bound, read->sqlite_now);
  Timestamp bound{}, sqlite_now{};
  ASSERT_TRUE(parse_sqlite_timestamp(read->bound, bound)) << read->bound;
  ASSERT_TRUE(parse_sqlite_timestamp(read->sqlite_now, sqlite_now)) << read->sqlite_now;
  EXPECT_LT(sqlite_now - bound, std::chrono::seconds(1));
}

// A planned batch reads on the writer's connection inside the transaction its statements run in:
// it sees what the batches before it in the same group wrote, and when that shared transaction is
// undone (a trigger's RAISE(ROLLBACK) in a later batch) it reads and plans again before it runs
// alone. A plan that throws runs no statement and leaves the other batches as they were.
TEST(SqlitePool, APlannedBatchReadsWhereItWritesAndPlansAgainWhenItsGroupIsUndone) {
  for (const bool with_rollback : {false, true}) {
    SCOPED_TRACE(with_rollback ? "the group undone" : "the group committed");
    boost::asio::io_context io;
    auto opened = run_on(io, open_sqlite(io, "sqlite::memory:"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    std::shared_ptr<SqlitePool> pool = *opened;
    ASSERT_TRUE(run_on(io, pool->execute_script("CREATE TABLE t (x INTEGER PRIMARY KEY);"
                                                "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.x = 666 "
                                                "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"))
                    .has_value());
    constexpr std::string_view insert = "INSERT INTO t VALUES ($1)";
    struct Plans {
      std::vector<std::int64_t> seen;  // the largest x each run of the plan read
      std::optional<std::vector<BatchOutcome>> next, throwing, first, last;
    };
    auto plans = std::make_shared<Plans>();
    auto batch_of = [&](std::int64_t value) {
      std::vector<BatchStatement> batch;
      batch.push_back({insert, make_params(value)});
      return batch;
    };
    // Each queued before the io context runs: the writer takes them as one group.
    auto write = [&](std::vector<BatchStatement> batch, std::optional<std::vector<BatchOutcome>>& into) {
      boost::asio::co_spawn(
          io,
          [](std::shared_ptr<SqlitePool> pool, std::vector<BatchStatement> batch,
             std::optional<std::vector<BatchOutcome>>& into) -> Awaitable<void> {
            auto writing = pool->write_batch(std::move(batch));
            into = co_await std::move(writing);
          }(pool, std::move(batch), into),
          boost::asio::detached);
    };
    auto write_planned = [&](SqliteBatchPlan plan, std::optional<std::vector<BatchOutcome>>& into) {
      boost::asio::co_spawn(
          io,
          [](std::shared_ptr<SqlitePool> pool, SqliteBatchPlan plan,
             std::optional<std::vector<BatchOutcome>>& into) -> Awaitable<void> {
            auto writing = pool->write_planned(std::move(plan));
            into = co_await std::move(writing);
          }(pool, std::move(plan), into),
          boost::asio::detached);
    };
    write(batch_of(10), plans->first);
    write_planned({"SELECT COALESCE(MAX(x), 0) FROM t",
                   {},
                   [plans](Result<ResultSet, SqlError> found) {
                     std::vector<BatchStatement> statements;
                     if (!found || found->empty()) return statements;
                     const std::int64_t largest = found->row(0).at<std::int64_t>(0).value();
                     plans->seen.push_back(largest);
                     statements.push_back({"INSERT INTO t VALUES ($1)", make_params(largest + 1)});
                     return statements;
                   }},
                  plans->next);
    write_planned(
        {"SELECT 1",
         {},
         [](Result<ResultSet, SqlError>) -> std::vector<BatchStatement> { throw std::runtime_error("no plan"); }},
        plans->throwing);
    write(batch_of(with_rollback ? 666 : 20), plans->last);
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(plans->first && plans->next && plans->throwing && plans->last) &&
           std::chrono::steady_clock::now() < deadline) {
      io.run_one_for(100ms);
    }
    ASSERT_TRUE(plans->first && plans->next && plans->throwing && plans->last);
    // Alone again after the rollback, the planned batch reads what the first batch wrote alone.
    const std::vector<std::int64_t> seen =
        with_rollback ? std::vector<std::int64_t>{10, 10} : std::vector<std::int64_t>{10};
    EXPECT_EQ(plans->seen, seen);
    ASSERT_EQ(plans->next->size(), 1u);
    ASSERT_TRUE((*plans->next)[0] && (*plans->next)[0]->has_value());
    EXPECT_EQ(*(*plans->next)[0].value(), 1);
    EXPECT_TRUE(plans->throwing->empty());
    ASSERT_EQ(plans->last->size(), 1u);
    ASSERT_TRUE((*plans->last)[0].has_value());
    EXPECT_EQ((*plans->last)[0]->has_value(), !with_rollback);
    auto stored = run_on(io, pool->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    const std::vector<std::int64_t> kept =
        with_rollback ? std::vector<std::int64_t>{10, 11} : std::vector<std::int64_t>{10, 11, 20};
    EXPECT_EQ(*stored, kept);
  }
}

// A drain that goes on from group to group on the writer's thread still lets another caller of the
// writer's connection in between two groups: batches keep coming (each one done queues two more) for
// as long as a write waiting for the connection has not run, and that write still gets its turn.
TEST(SqlitePool, AWriteWaitingForTheWriterGetsInBetweenTheGroupsOfAQueue) {
  boost::asio::io_context io;
  auto opened = run_on(io, open_sqlite(io, "sqlite::memory:"));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  ASSERT_TRUE(run_on(io, pool->execute("CREATE TABLE t (x INTEGER)")).has_value());
  constexpr std::size_t kMostBatches = 200'000;
  struct Feed {
    std::size_t queued = 0;
    std::size_t done = 0;
    std::size_t failed = 0;
    bool write_started = false;
    std::optional<Result<std::int64_t, SqlError>> write;
  } feed;
  std::function<void()> queue_one = [&] {
    ++feed.queued;
    std::vector<BatchStatement> batch;
    // Each batch takes the writer a while (a count to 500), so the callers queue faster than it drains.
    batch.push_back(
        {"INSERT INTO t SELECT $1 FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
         "WHERE n < 500) SELECT MAX(n) FROM c)",
         make_params(static_cast<std::int64_t>(feed.queued))});
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<SqlitePool> pool, std::vector<BatchStatement> batch, Feed& feed,
           std::function<void()>& queue_one) -> Awaitable<void> {
          auto writing = pool->write_batch(std::move(batch));
          const std::vector<BatchOutcome> outcomes = co_await std::move(writing);
          ++feed.done;
          if (!outcomes[0] || !*outcomes[0]) ++feed.failed;
          // Two for one: the queue grows faster than the writer empties it.
          for (int i = 0; i < 2 && !feed.write && feed.queued < kMostBatches; ++i) queue_one();
        }(pool, std::move(batch), feed, queue_one),
        boost::asio::detached);
  };
  for (int i = 0; i < 200; ++i) queue_one();
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (feed.done < feed.queued && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(100ms);
    if (!feed.write_started && feed.done >= 200) {
      // The queue is being drained: this write waits for the writer's connection.
      feed.write_started = true;
      boost::asio::co_spawn(
          io,
          [](std::shared_ptr<SqlitePool> pool, Feed& feed) -> Awaitable<void> {
            feed.write = co_await pool->execute("INSERT INTO t VALUES (-1)");
          }(pool, feed),
          boost::asio::detached);
    }
  }
  ASSERT_TRUE(feed.write.has_value()) << "the write never ran";
  ASSERT_TRUE(feed.write->has_value()) << feed.write->error().message;
  EXPECT_LT(feed.queued, kMostBatches);
  EXPECT_EQ(feed.done, feed.queued);
  EXPECT_EQ(feed.failed, 0u);
  auto stored = run_on(io, pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, static_cast<std::int64_t>(feed.queued) + 1);
}

// A drain marks the queue idle only once the writer's connection is back: a batch that comes
// after the drain's last group ran, but before the drain has given the connection back, joins the
// queue instead of running a group of its own that would wait for the connection (a wait on the
// pool's clock, bounded by the acquire timeout).
TEST(SqlitePool, ABatchComingAsADrainEndsJoinsItsQueueInsteadOfWaitingForTheConnection) {
  wexo::testing::IoPump pump;   // the pool's executor; A and B run there
  wexo::testing::IoPump other;  // C runs here, while the pool's executor stands still
  async::ManualClock clock;
  auto opening = pump.spawn(SqlitePool::connect(PoolRuntime{.executor = pump.executor(), .clock = &clock},
                                                "sqlite::memory:", PoolSettings{}));
  ASSERT_TRUE(wexo::testing::settle(pump, [&] { return opening->done(); }));
  auto opened = opening->get();
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  auto creating = pump.spawn(pool->execute("CREATE TABLE t (x INTEGER)"));
  ASSERT_TRUE(wexo::testing::settle(pump, [&] { return creating->done(); }));
  ASSERT_TRUE(creating->get().has_value());

  auto write = [&pool](std::int64_t x) -> Awaitable<std::vector<BatchOutcome>> {
    std::vector<BatchStatement> batch;
    batch.push_back({"INSERT INTO t VALUES ($1)", make_params(x)});
    auto writing = pool->write_batch(std::move(batch));
    co_return co_await std::move(writing);
  };
  // A runs its own group; B, queued meanwhile, is left to a drain.
  auto a = pump.spawn(write(1));
  auto b = pump.spawn(write(2));
  auto& context = pump.context();
  while (!a->done()) {
    if (context.poll_one() == 0) std::this_thread::sleep_for(100us);
  }
  auto close = [&] {
    pool->close();
    pool.reset();
    opened = Result<std::shared_ptr<SqlitePool>, SqlError>(nullptr);
    pump.drain();
    other.drain();
  };
  // The drain starts and hands B's group to the writer's thread. On a loaded machine the writer's
  // thread can run that group and post the drain's next step before poll() returns, and poll() then
  // runs it too: the moment this test is about has passed.
  context.poll();
  if (b->done()) {
    close();
    GTEST_SKIP() << "B's group ended within the poll that handed it to the writer's thread";
  }
  // The writer's thread has run B's group and found the queue empty; the drain's next step waits on
  // the pool's executor, which does not run until C has started.
  std::this_thread::sleep_for(200ms);
  const std::size_t sleepers = clock.sleepers();
  auto c = other.spawn(write(3));
  other.drain();
  EXPECT_EQ(clock.sleepers(), sleepers) << "a batch waits for the writer's connection";

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(b->done() && c->done()) && std::chrono::steady_clock::now() < deadline) {
    pump.drain();
    other.drain();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(b->done() && c->done());
  for (auto* task : {a.get(), b.get(), c.get()}) {
    const std::vector<BatchOutcome> outcomes = task->get();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0] && *outcomes[0]);
  }
  auto reading = pump.spawn(pool->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
  ASSERT_TRUE(wexo::testing::settle(pump, [&] { return reading->done(); }));
  auto stored = reading->get();
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, (std::vector<std::int64_t>{1, 2, 3}));
  close();
}

// A read-only database has no writer: a write fails as SQLite refuses it.
// Commits leave the log's checkpoints to the pool's checkpointer: a log grown past SQLite's limit
// is still copied into the database file while the pool stays open, and every write still lands.
TEST(SqlitePool, TheLogIsCheckpointedIntoTheFileWhileThePoolStaysOpen) {
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-sql-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  const auto file = folder / "c.sqlite";
  boost::asio::io_context io;
  auto opened = run_on(io, open_sqlite(io, "sqlite://" + file.string()));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  ASSERT_TRUE(run_on(io, pool->execute("CREATE TABLE t (x BLOB)")).has_value());
  const auto before = std::filesystem::file_size(file);
  // About 1.5 times kCheckpointPages pages of 4 KiB, in commits of 10 pages each.
  for (int i = 0; i < SqliteCheckpointer::kCheckpointPages * 3 / 20; ++i) {
    std::vector<BatchStatement> batch;
    batch.push_back({"INSERT INTO t VALUES (randomblob(40000))", {}});
    auto outcomes = run_on(io, pool->write_batch(std::move(batch)));
    ASSERT_TRUE(outcomes[0] && *outcomes[0]);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::filesystem::file_size(file) < before + 2'000'000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(std::filesystem::file_size(file), before + 2'000'000);
  auto count = run_on(io, pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, SqliteCheckpointer::kCheckpointPages * 3 / 20);

  // Past kRestartPages the log is copied to its end, so a later write starts it over instead of
  // growing it for good.
  // About 1.2 times kRestartPages pages, in commits of 390 pages each.
  for (int i = 0; i < SqliteCheckpointer::kRestartPages * 3 / 1000; ++i) {
    std::vector<BatchStatement> batch;
    batch.push_back({"INSERT INTO t VALUES (randomblob(1600000))", {}});
    auto outcomes = run_on(io, pool->write_batch(std::move(batch)));
    ASSERT_TRUE(outcomes[0] && *outcomes[0]);
  }
  std::int64_t log_pages = -1;
  const auto restart_deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(20ms);
    std::vector<BatchStatement> batch;
    batch.push_back({"INSERT INTO t VALUES (randomblob(10))", {}});
    (void)run_on(io, pool->write_batch(std::move(batch)));
    auto rows = run_on(io, pool->query("PRAGMA wal_checkpoint(PASSIVE)", {}));
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    log_pages = rows->row(0).cell(1).integer;
  } while (log_pages >= SqliteCheckpointer::kRestartPages && std::chrono::steady_clock::now() < restart_deadline);
  EXPECT_LT(log_pages, SqliteCheckpointer::kRestartPages);
  close_and_remove(io, pool, opened, folder);
}

TEST(SqlitePool, AReadOnlyPoolRefusesWrites) {
  const auto folder = std::filesystem::temp_directory_path() / ("wexo-sql-" + Uuid::new_v4().to_simple_string());
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "ro.sqlite").string();
  boost::asio::io_context io;
  {
    auto writable = run_on(io, open_sqlite(io, "sqlite://" + file));
    ASSERT_TRUE(writable.has_value()) << writable.error().message;
    ASSERT_TRUE(run_on(io, (*writable)->execute("CREATE TABLE t (x INTEGER)")).has_value());
    (*writable)->close();
  }
  auto opened = run_on(io, open_sqlite(io, "sqlite://" + file + "?mode=ro"));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<SqlitePool> pool = *opened;
  auto refused = run_on(io, pool->execute("INSERT INTO t VALUES (1)"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("readonly"), std::string::npos) << refused.error().message;
  close_and_remove(io, pool, opened, folder);
}

TEST(SqliteConnectionCache, KeepsWorkingPastItsCapacity) {
  SqliteOptions options;
  options.in_memory = true;
  options.filename = unique_memdb_name();
  options.statement_cache_capacity = 4;
  auto connection = std::move(SqliteConnection::open(options)).value();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) {
      auto rows = connection->query(fmt::format("SELECT {} + $1", i), make_params(std::int64_t{round}));
      ASSERT_TRUE(rows.has_value()) << rows.error().message;
      EXPECT_EQ(*rows->row(0).at<std::int64_t>(0), i + round);
    }
  }
  options.statement_cache_capacity = 0;
  options.filename = unique_memdb_name();
  auto uncached = std::move(SqliteConnection::open(options)).value();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*uncached->query("SELECT $1", make_params(i))->row(0).at<std::int64_t>(0), i);
}

// Long texts are hashed by samples of them: two that agree in every sample are still two statements.
TEST(SqliteConnectionCache, LongTextsAlikeInTheirSamplesStayApart) {
  SqliteOptions options;
  options.in_memory = true;
  options.filename = unique_memdb_name();
  auto connection = std::move(SqliteConnection::open(options)).value();
  const std::string head = "/*" + std::string(62, 'h') + "*/";
  const std::string tail = " /*" + std::string(300, 't') + "*/";
  // The texts differ only in the digit right after the first 64 bytes, which no sample reads.
  const std::string one = head + "SELECT 1 AS v" + tail;
  const std::string two = head + "SELECT 2 AS v" + tail;
  ASSERT_EQ(one.size(), two.size());
  for (int round = 0; round < 3; ++round) {
    auto first = connection->query(one, {});
    auto second = connection->query(two, {});
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first->row(0).at<std::int64_t>(0), 1);
    EXPECT_EQ(*second->row(0).at<std::int64_t>(0), 2);
  }
}

}  // namespace sqlite_pool_test
}  // namespace wexo::sql::testing
