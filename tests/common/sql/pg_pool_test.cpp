// PostgreSQL specifics of the pool: connection failures without secrets, silent servers, broken
// connections.
#include <libpq-fe.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/sql/pg_write_queue.hpp"
#include "tests/common/sql/pool_fixture.hpp"
#include "tests/support/silent_server.hpp"

namespace wexo::sql::testing {
namespace pg_pool_test {

using namespace std::chrono_literals;
using wexo::testing::SilentServer;

// The write queue never takes every connection of a pool for its groups: one stays for the reads.
TEST(PgWriteQueue, LeavesAConnectionOfThePoolForReads) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {10, 4}, {200, 4}};
  for (const auto& [connections, lanes] : cases) {
    EXPECT_EQ(PgWriteQueue::lanes_for(connections), lanes) << connections << " connections";
  }
}

TEST(PgPool, AServerThatNeverAnswersTimesOutTheFirstAcquireOnTheClock) {
  SilentServer silent;
  wexo::testing::IoPump pump;  // outlives the clock: parked sleepers refer to it
  async::ManualClock clock;
  const std::string url = fmt::format("postgres://wexo:hunter2secret@127.0.0.1:{}/db", silent.port());
  auto task = pump.spawn(PgPool::connect(PoolRuntime{.executor = pump.executor(), .clock = &clock}, url, {}));
  pump.drain();
  ASSERT_EQ(clock.sleepers(), 1u);
  pump.advance(clock, 29s);
  EXPECT_FALSE(task->done());
  pump.advance(clock, 1s);
  ASSERT_TRUE(settle(pump, [&] { return task->done(); }));
  auto pool = task->get();
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().kind, ErrorKind::pool_timed_out);
  EXPECT_EQ(pool.error().debug().find("hunter2"), std::string::npos);
}

TEST(PgPool, ConnectErrorsNeverCarryThePassword) {
  int port = 0;
  {
    SilentServer bound;  // a port nobody listens on once this closes
    port = bound.port();
  }
  struct Case {
    std::string url;
    ErrorKind kind;
  };
  const Case cases[] = {
      {fmt::format("postgres://wexo:hunter2secret@127.0.0.1:{}/db", port), ErrorKind::connect},
      {"postgres://wexo:hunter2%zzsecret@127.0.0.1/db", ErrorKind::configuration},
      {"postgres://wexo:hunter2secret@127.0.0.1:notaport/db", ErrorKind::connect},
      {"postgresql://wexo:hunter2@secret@no-such-host.invalid/db", ErrorKind::connect},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind == ErrorKind::connect ? "connect" : "configuration");
    auto pool = wexo::testing::run_on(
        io, PgPool::connect(PoolRuntime{io.get_executor()}, c.url, PoolSettings{.acquire_timeout = 10s}));
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, c.kind) << pool.error().debug();
    EXPECT_FALSE(pool.error().message.empty());
    EXPECT_EQ(pool.error().debug().find("hunter2"), std::string::npos) << pool.error().debug();
    EXPECT_EQ(pool.error().debug().find("secret"), std::string::npos) << pool.error().debug();
  }
}

TEST(PgPool, RedactsEverySecretItIsGiven) {
  EXPECT_EQ(redact("password pw and pw again", {"pw"}), "password <redacted> and <redacted> again");
  EXPECT_EQ(redact("nothing here", {""}), "nothing here");
}

class PgPoolTest : public PoolTest {};

TEST_P(PgPoolTest, ReplacesAConnectionTheServerClosedWhileItWasIdle) {
  pool_ = open_pool(PoolSettings{.max_connections = 1});
  ASSERT_TRUE(pool_);
  auto pid = run(pool_->fetch_one<std::int64_t>("SELECT pg_backend_pid()"));
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  PGconn* admin = PQconnectdb(scratch_->url().c_str());
  const std::string kill = fmt::format("SELECT pg_terminate_backend({})", *pid);
  PQclear(PQexec(admin, kill.c_str()));
  // Wait until the backend is gone, so its goodbye has reached our socket.
  for (int i = 0; i < 100; ++i) {
    const std::string alive = fmt::format("SELECT 1 FROM pg_stat_activity WHERE pid = {}", *pid);
    PGresult* r = PQexec(admin, alive.c_str());
    const bool gone = PQntuples(r) == 0;
    PQclear(r);
    if (gone) break;
    std::this_thread::sleep_for(20ms);
  }
  PQfinish(admin);
  std::this_thread::sleep_for(200ms);
  auto again = run(pool_->fetch_one<std::int64_t>("SELECT pg_backend_pid()"));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_NE(*again, *pid);
  EXPECT_EQ(pool_->status().open, 1u);
}

TEST_P(PgPoolTest, RefusesANewConnectionToTheDatabaseCreatedAgainUnderItsName) {
  pool_ = open_pool(PoolSettings{.max_connections = 1});
  ASSERT_TRUE(pool_);
  scratch_->drop();
  auto gone = run(pool_->fetch_one<std::int64_t>("SELECT 1"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().kind, ErrorKind::replaced) << gone.error().debug();

  scratch_->create_again();
  auto replaced = run(pool_->fetch_one<std::int64_t>("SELECT 1"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().kind, ErrorKind::replaced) << replaced.error().debug();
  EXPECT_NE(replaced.error().message.find("dropped and created again"), std::string::npos);
}

// A batch goes as one transaction when every statement of it succeeds, and otherwise ends as its
// statements would one after another: a failure changes nothing else and a statement marked
// after_success runs only after its predecessor succeeded.
TEST_P(PgPoolTest, WriteBatchesKeepEachStatementsOutcome) {
  constexpr std::string_view insert = "INSERT INTO t VALUES ($1)";
  enum class Ends { changed_one, failed, not_run };
  struct Step {
    std::string_view sql;
    std::int64_t value;  // bound to $1 when the statement has it
    bool after_success;
    Ends ends;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::int64_t> stored;
    bool one_transaction = false;  // the rows it wrote came in one commit
  };
  const std::vector<Case> cases = {
      {"every statement succeeds",
       {{insert, 2, false, Ends::changed_one},
        {insert, 3, true, Ends::changed_one},
        {"UPDATE t SET x = 30 WHERE x = $1", 3, true, Ends::changed_one}},
       {1, 2, 30},
       true},
      {"a failed statement in the middle",
       {{insert, 2, false, Ends::changed_one}, {insert, 1, false, Ends::failed}, {insert, 3, false, Ends::changed_one}},
       {1, 2, 3}},
      {"after_success after a failure",
       {{insert, 1, false, Ends::failed}, {insert, 4, true, Ends::not_run}, {insert, 5, false, Ends::changed_one}},
       {1, 5}},
      {"a statement the server cannot prepare",
       {{insert, 2, false, Ends::changed_one},
        {"INSERT INTO missing VALUES ($1)", 2, false, Ends::failed},
        {insert, 3, true, Ends::not_run},
        {insert, 4, false, Ends::changed_one}},
       {1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pool_ = open_pool(PoolSettings{.max_connections = 2});
    ASSERT_TRUE(pool_);
    ASSERT_TRUE(
        run(pool_->execute_script("DROP TABLE IF EXISTS t; CREATE TABLE t (x BIGINT PRIMARY KEY); "
                                  "INSERT INTO t VALUES (1)")));
    std::vector<BatchStatement> batch;
    for (const Step& step : c.steps) {
      batch.push_back({step.sql, make_params(step.value), step.after_success});
    }
    const std::vector<BatchOutcome> outcomes = run(pool_->write_batch(std::move(batch)));
    ASSERT_EQ(outcomes.size(), c.steps.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      SCOPED_TRACE(i);
      switch (c.steps[i].ends) {
        case Ends::changed_one:
          ASSERT_TRUE(outcomes[i].has_value());
          ASSERT_TRUE(outcomes[i]->has_value()) << outcomes[i]->error().debug();
          EXPECT_EQ(**outcomes[i], 1);
          break;
        case Ends::failed:
          ASSERT_TRUE(outcomes[i].has_value());
          EXPECT_FALSE(outcomes[i]->has_value());
          break;
        case Ends::not_run: EXPECT_FALSE(outcomes[i].has_value()); break;
      }
    }
    // Whatever happened, the pool serves the next caller on a connection outside any transaction.
    auto stored = run(pool_->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    EXPECT_EQ(*stored, c.stored);
    auto commits = run(pool_->fetch_one<std::int64_t>("SELECT count(DISTINCT xmin::text) FROM t WHERE x <> 1"));
    ASSERT_TRUE(commits.has_value()) << commits.error().debug();
    if (c.one_transaction) {
      EXPECT_EQ(*commits, 1);
    }
    auto open = run(pool_->fetch_one<std::int64_t>(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in%'"));
    ASSERT_TRUE(open.has_value()) << open.error().debug();
    EXPECT_EQ(*open, 0);
    pool_->close();
    pool_.reset();
  }
}

// Batches that come while the writes are busy go together in one transaction; when one of them
// fails, each ends as it would alone.
TEST_P(PgPoolTest, BatchesWrittenAtOnceShareACommitAndEachEndAsAlone) {
  pool_ = open_pool(PoolSettings{.max_connections = 4});
  ASSERT_TRUE(pool_);
  ASSERT_TRUE(run(pool_->execute_script("CREATE TABLE t (x BIGINT PRIMARY KEY); INSERT INTO t VALUES (1)")));
  static constexpr std::string_view insert = "INSERT INTO t VALUES ($1)";
  constexpr std::int64_t kBatches = 24;
  // Batch k writes 100k and 100k + 1; with `failing`, every third one first repeats row 1.
  const auto write_all = [&](std::int64_t base, bool failing) {
    return run([](std::shared_ptr<Pool> pool, std::int64_t base,
                  bool failing) -> Awaitable<std::vector<std::vector<BatchOutcome>>> {
      auto executor = co_await boost::asio::this_coro::executor;
      std::vector<std::vector<BatchOutcome>> outcomes(kBatches);
      int finished = 0;
      for (std::int64_t k = 0; k < kBatches; ++k) {
        boost::asio::co_spawn(
            executor,
            [pool, base, failing, k, &outcomes, &finished]() -> Awaitable<void> {
              std::vector<BatchStatement> batch;
              const std::int64_t row = base + 100 * k;
              batch.push_back({insert, make_params(failing && k % 3 == 0 ? 1 : row)});
              batch.push_back({insert, make_params(row + 1), true});
              auto writing = pool->write_batch(std::move(batch));
              outcomes[static_cast<std::size_t>(k)] = co_await std::move(writing);
              ++finished;
            },
            boost::asio::detached);
      }
      while (finished < kBatches) co_await boost::asio::post(executor, boost::asio::use_awaitable);
      co_return outcomes;
    }(pool_, base, failing));
  };
  const auto outcomes = write_all(10000, false);
  for (const auto& batch : outcomes) {
    ASSERT_EQ(batch.size(), 2u);
    for (const auto& outcome : batch) EXPECT_TRUE(outcome && *outcome && **outcome == 1);
  }
  auto commits = run(pool_->fetch_one<std::int64_t>("SELECT count(DISTINCT xmin::text) FROM t WHERE x >= 10000"));
  ASSERT_TRUE(commits.has_value()) << commits.error().debug();
  EXPECT_LT(*commits, kBatches);

  const auto mixed = write_all(20000, true);
  std::vector<std::int64_t> expected;
  for (std::int64_t k = 0; k < kBatches; ++k) {
    SCOPED_TRACE(k);
    const auto& batch = mixed[static_cast<std::size_t>(k)];
    ASSERT_EQ(batch.size(), 2u);
    if (k % 3 == 0) {
      ASSERT_TRUE(batch[0].has_value());
      ASSERT_FALSE(batch[0]->has_value());
      EXPECT_EQ(batch[0]->error().constraint, Constraint::unique);
      EXPECT_FALSE(batch[1].has_value());
    } else {
      EXPECT_TRUE(batch[0] && *batch[0]);
      EXPECT_TRUE(batch[1] && *batch[1]);
      expected.push_back(20000 + 100 * k);
      expected.push_back(20000 + 100 * k + 1);
    }
  }
  auto stored = run(pool_->fetch_all<std::int64_t>("SELECT x FROM t WHERE x >= 20000 ORDER BY x"));
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(*stored, expected);
}

// A connection lost in the middle of a batch: when the server's own error came first, nothing was
// kept and the statements run again as they would alone on another connection; when only the loss
// came, nothing tells what was stored and every statement reports it. Either way what a statement
// reports as done is stored, nothing else of the batch is, and the pool serves the next caller.
TEST_P(PgPoolTest, AWriteBatchWhoseConnectionIsLostReportsNothingItDidNotStore) {
  pool_ = open_pool(PoolSettings{.max_connections = 2});
  ASSERT_TRUE(pool_);
  ASSERT_TRUE(run(pool_->execute_script("CREATE TABLE t (x BIGINT PRIMARY KEY); INSERT INTO t VALUES (1)")));
  constexpr std::string_view insert = "INSERT INTO t VALUES ($1)";
  std::vector<BatchStatement> batch;
  batch.push_back({insert, make_params(2)});
  batch.push_back({"SELECT pg_terminate_backend(pg_backend_pid())", {}});
  batch.push_back({insert, make_params(3)});
  batch.push_back({insert, make_params(4), true});
  const std::vector<BatchOutcome> outcomes = run(pool_->write_batch(std::move(batch)));
  ASSERT_EQ(outcomes.size(), 4u);
  ASSERT_TRUE(outcomes[2].has_value());
  ASSERT_FALSE(outcomes[2]->has_value());
  EXPECT_EQ(outcomes[2]->error().kind, ErrorKind::connection) << outcomes[2]->error().debug();
  EXPECT_FALSE(outcomes[3] && *outcomes[3]);
  std::vector<std::int64_t> reported = {1};
  if (outcomes[0] && *outcomes[0]) reported.push_back(2);
  auto stored = run(pool_->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(*stored, reported);
}

INSTANTIATE_TEST_SUITE_P(Postgres, PgPoolTest, ::testing::Values(Dialect::postgres), dialect_name);

}  // namespace pg_pool_test
}  // namespace wexo::sql::testing
