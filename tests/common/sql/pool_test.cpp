// The pool on both dialects: sharing, limits, arrival order, transactions and membership tests.
#include "tests/common/sql/pool_fixture.hpp"

#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/use_future.hpp>

#include "common/async/io_runtime.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/sql/sql_builder.hpp"

namespace wexo::sql::testing {
namespace pool_test {

using namespace std::chrono_literals;

TEST_P(PoolTest, OpensOneConnectionAndKeepsItIdle) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  const auto status = pool_->status();
  EXPECT_EQ(status.open, 1u);
  EXPECT_EQ(status.idle, 1u);
  EXPECT_EQ(status.waiting, 0u);
}

TEST_P(PoolTest, ConnectionsOfOnePoolSeeTheSameData) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  auto seen = run([](std::shared_ptr<Pool> pool) -> Awaitable<Result<std::int64_t, SqlError>> {
    // Hold two connections at once so the pool has to open a second one.
    auto first = co_await pool->acquire();
    auto second = co_await pool->acquire();
    if (!first || !second) co_return unexpected(SqlError::make(ErrorKind::usage, "acquire failed"));
    WEXO_CO_TRY(auto created, co_await first->execute("CREATE TABLE shared (x INTEGER)"));
    (void)created;
    WEXO_CO_TRY(auto inserted, co_await first->execute("INSERT INTO shared VALUES ($1)", 41));
    (void)inserted;
    co_return co_await second->fetch_one<std::int64_t>("SELECT x + 1 FROM shared");
  }(pool_));
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(*seen, 42);
  EXPECT_EQ(pool_->status().open, 2u);
}

TEST_P(PoolTest, ServesWaitersInArrivalOrderWithinTheLimit) {
  pool_ = open_pool(PoolSettings{.max_connections = 2});
  ASSERT_TRUE(pool_);
  std::vector<int> order;
  run([](std::shared_ptr<Pool> pool, std::vector<int>& order) -> Awaitable<int> {
    auto a = co_await pool->acquire();
    auto b = co_await pool->acquire();
    EXPECT_TRUE(a && b);
    EXPECT_EQ(pool->status().open, 2u);
    auto executor = co_await boost::asio::this_coro::executor;
    int finished = 0;
    for (int i = 0; i < 5; ++i) {
      boost::asio::co_spawn(
          executor,
          [pool, &order, &finished, i]() -> Awaitable<void> {
            auto c = co_await pool->acquire();
            EXPECT_TRUE(c.has_value());
            order.push_back(i);
            ++finished;
          },
          boost::asio::detached);
    }
    // Let all five queue up.
    while (pool->status().waiting < 5) co_await boost::asio::post(executor, boost::asio::use_awaitable);
    EXPECT_EQ(pool->status().open, 2u);
    { auto released = std::move(a).value(); }
    while (finished < 5) co_await boost::asio::post(executor, boost::asio::use_awaitable);
    co_return 0;
  }(pool_, order));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(pool_->status().open, 2u);
}

TEST_P(PoolTest, TransactionsCommitOrLeaveNoTrace) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  auto counts = run([](std::shared_ptr<Pool> pool) -> Awaitable<Result<std::vector<std::int64_t>, SqlError>> {
    WEXO_CO_TRY(auto created, co_await pool->execute("CREATE TABLE t (x INTEGER PRIMARY KEY)"));
    (void)created;
    std::vector<std::int64_t> seen;
    // A committed transaction.
    auto committed = co_await pool->transaction(TransactionMode::immediate,
                                                [](Transaction& tx) -> Awaitable<Result<void, SqlError>> {
                                                  WEXO_CO_TRY(auto n, co_await tx.execute("INSERT INTO t VALUES (1)"));
                                                  (void)n;
                                                  co_return Result<void, SqlError>();
                                                });
    EXPECT_TRUE(committed.has_value());
    WEXO_CO_TRY(auto after_commit, co_await pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
    seen.push_back(after_commit);
    // A failure after the first write rolls the write back.
    auto failed = co_await pool->transaction(TransactionMode::immediate,
                                             [](Transaction& tx) -> Awaitable<Result<void, SqlError>> {
                                               WEXO_CO_TRY(auto n, co_await tx.execute("INSERT INTO t VALUES (2)"));
                                               (void)n;
                                               WEXO_CO_TRY(auto dup, co_await tx.execute("INSERT INTO t VALUES (1)"));
                                               (void)dup;
                                               co_return Result<void, SqlError>();
                                             });
    EXPECT_FALSE(failed.has_value());
    if (!failed) {
      EXPECT_EQ(failed.error().classify(), ErrorClass::conflict);
    }
    WEXO_CO_TRY(auto after_failure, co_await pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
    seen.push_back(after_failure);
    // A transaction dropped without commit is rolled back before its connection is reused.
    {
      auto tx = co_await pool->begin(TransactionMode::immediate);
      EXPECT_TRUE(tx.has_value());
      WEXO_CO_TRY(auto n, co_await tx->execute("INSERT INTO t VALUES (3)"));
      (void)n;
    }
    WEXO_CO_TRY(auto after_drop, co_await pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
    seen.push_back(after_drop);
    co_return seen;
  }(pool_));
  ASSERT_TRUE(counts.has_value()) << counts.error().message;
  EXPECT_EQ(*counts, (std::vector<std::int64_t>{1, 1, 1}));
}

TEST_P(PoolTest, MembershipTestsRunWithOneAndWith256Ids) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  std::vector<Uuid> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(Uuid::new_v4());
  const Statement create{.sqlite = "CREATE TABLE items (id BLOB PRIMARY KEY, n INTEGER NOT NULL)",
                         .postgres = "CREATE TABLE items (id UUID PRIMARY KEY, n INTEGER NOT NULL)"};
  auto counts = run([](std::shared_ptr<Pool> pool, const Statement& create,
                       const std::vector<Uuid>& ids) -> Awaitable<Result<std::vector<std::int64_t>, SqlError>> {
    WEXO_CO_TRY(auto created, co_await pool->execute(create));
    (void)created;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      WEXO_CO_TRY(auto n,
                  co_await pool->execute("INSERT INTO items VALUES ($1, $2)", ids[i], static_cast<std::int64_t>(i)));
      (void)n;
    }
    std::vector<std::int64_t> out;
    for (std::size_t count : {std::size_t{1}, std::size_t{256}}) {
      // Every other id is one that is not stored.
      std::vector<Uuid> wanted(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count));
      wanted.push_back(Uuid::new_v4());
      if (pool->dialect() == Dialect::sqlite) {
        SqlBuilder q("SELECT COUNT(*) FROM items WHERE n >= ");
        q.bind(std::int64_t{0}).sql(" AND id IN (").bind_list(wanted).sql(")");
        WEXO_CO_TRY(auto n, co_await pool->fetch_one<std::int64_t>(q.text(), q.params()));
        out.push_back(n);
      } else {
        WEXO_CO_TRY(auto n, co_await pool->fetch_one<std::int64_t>(
                                "SELECT COUNT(*) FROM items WHERE n >= $1 AND id = ANY($2)", std::int64_t{0}, wanted));
        out.push_back(n);
      }
    }
    co_return out;
  }(pool_, create, ids));
  ASSERT_TRUE(counts.has_value()) << counts.error().message;
  EXPECT_EQ(*counts, (std::vector<std::int64_t>{1, 256}));
}

TEST_P(PoolTest, ReadsAndBindsJsonPathsLiterally) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  const Statement create{.sqlite = "CREATE TABLE profiles (id INTEGER PRIMARY KEY, config TEXT NOT NULL)",
                         .postgres = "CREATE TABLE profiles (id INTEGER PRIMARY KEY, config JSONB NOT NULL)"};
  const Statement insert = Statement::both("INSERT INTO profiles VALUES ($1, $2)");
  const Statement rename{
      .sqlite = "UPDATE profiles SET config = json_set(config, '$.agentName', $3) WHERE id = $1 AND $2 = $2",
      .postgres =
          "UPDATE profiles SET config = jsonb_set(config, '{agentName}', to_jsonb($3::text), true) "
          "WHERE id = $1 AND $2 = $2"};
  const Statement name = Statement::both("SELECT config->>'agentName' AS name, config FROM profiles WHERE id = $1");
  auto out = run([](std::shared_ptr<Pool> pool, const Statement& create, const Statement& insert,
                    const Statement& rename, const Statement& name) -> Awaitable<Result<std::string, SqlError>> {
    WEXO_CO_TRY(auto a, co_await pool->execute(create));
    WEXO_CO_TRY(auto b, co_await pool->execute(insert, std::int32_t{1}, Json::object()));
    WEXO_CO_TRY(auto c, co_await pool->execute(rename, std::int32_t{1}, "unused", "agent $1 'x'"));
    (void)a, (void)b;
    EXPECT_EQ(c, 1);
    WEXO_CO_TRY(auto row, (co_await pool->fetch_one<std::pair<std::string, Json>>(name, std::int32_t{1})));
    EXPECT_EQ(row.second.at("agentName"), "agent $1 'x'");
    co_return row.first;
  }(pool_, create, insert, rename, name));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, "agent $1 'x'");
}

// Neither dialect stores a NUL: in text, in a JSON string or key, and in a list of texts each one is
// stored as U+FFFD, the same on both, with every other character as it was ("\\u0000" in JSON text
// is a backslash and "u0000", and stays).
TEST_P(PoolTest, TextsAndJsonHoldingNulAreStoredAlikeWithTheReplacementCharacter) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  const std::string fffd = "\xEF\xBF\xBD";
  const Statement create{
      .sqlite = "CREATE TABLE kept (id INTEGER PRIMARY KEY, t TEXT NOT NULL, j TEXT NOT NULL, l TEXT NOT NULL)",
      .postgres = "CREATE TABLE kept (id INTEGER PRIMARY KEY, t TEXT NOT NULL, j JSONB NOT NULL, l TEXT[] NOT NULL)"};
  const Statement insert = Statement::both("INSERT INTO kept VALUES ($1, $2, $3, $4)");
  const Statement read = Statement::both("SELECT t, j, l FROM kept WHERE id = $1");
  struct Case {
    std::string text;
    std::string json;  // JSON text
    std::string stored_text;
    std::string stored_json;  // as json::write_json writes what is read back
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), R"({"k":"a\u0000b"})", "a" + fffd + "b", R"({"k":"a)" + fffd + R"(b"})"},
      {std::string("\0\0", 2), R"(["\u0000\u0000","\u0000"])", fffd + fffd,
       R"([")" + fffd + fffd + R"(",")" + fffd + R"("])"},
      {std::string("\0", 1), R"({"k\u0000":1})", fffd, R"({"k)" + fffd + R"(":1})"},
      {"plain", R"({"k":"a\\u0000b"})", "plain", R"({"k":"a\\u0000b"})"},
      {"plain", R"({"k":"a\\\u0000b"})", "plain", R"({"k":"a\\)" + fffd + R"(b"})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.json);
    const Json value = *json::read_json(c.json);
    auto stored =
        run([](std::shared_ptr<Pool> pool, const Statement& create, const Statement& insert, const Statement& read,
               std::int32_t id, std::string text,
               Json value) -> Awaitable<Result<std::tuple<std::string, Json, std::vector<std::string>>, SqlError>> {
          if (id == 0) {
            WEXO_CO_TRY(auto created, co_await pool->execute(create));
            (void)created;
          }
          const std::vector<std::string> list{text, "x"};
          WEXO_CO_TRY(auto inserted, co_await pool->execute(insert, id, text, value, list));
          (void)inserted;
          co_return co_await pool->fetch_one<std::tuple<std::string, Json, std::vector<std::string>>>(read, id);
        }(pool_, create, insert, read, static_cast<std::int32_t>(i), c.text, value));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    EXPECT_EQ(std::get<0>(*stored), c.stored_text);
    EXPECT_EQ(json::write_json(std::get<1>(*stored)), c.stored_json);
    EXPECT_EQ(std::get<2>(*stored), (std::vector<std::string>{c.stored_text, "x"}));
  }
}

TEST_P(PoolTest, FetchOneReportsAMissingRow) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  auto missing = run(pool_->fetch_one<std::int64_t>("SELECT 1 WHERE 1 = $1", std::int64_t{2}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::row_not_found);
  auto optional = run(pool_->fetch_optional<std::int64_t>("SELECT 1 WHERE 1 = $1", std::int64_t{2}));
  ASSERT_TRUE(optional.has_value());
  EXPECT_FALSE(optional->has_value());
}

TEST_P(PoolTest, SixtyFourConcurrentCallersOnFourThreadsEachGetEveryRowTheyAskFor) {
  async::IoRuntime io(4);
  io.start();
  auto opened = io.block_on(open_pool_on(PoolRuntime{io.executor()}, PoolSettings{.max_connections = 8}));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<Pool> pool = *opened;
  constexpr std::int64_t kCallers = 64;
  constexpr std::int64_t kReadsEach = 16;
  auto filled = io.block_on([](std::shared_ptr<Pool> pool) -> Awaitable<Result<std::int64_t, SqlError>> {
    WEXO_CO_TRY(auto created, co_await pool->execute("CREATE TABLE items (id BIGINT PRIMARY KEY, name TEXT NOT NULL)"));
    (void)created;
    co_return co_await pool->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) "
        "INSERT INTO items SELECT i, 'item-' || i FROM n",
        kCallers * kReadsEach);
  }(pool));
  ASSERT_TRUE(filled.has_value()) << filled.error().message;

  // Each caller reads its own rows; a row lost, mixed up with another caller's or failed shows up.
  auto caller = [](std::shared_ptr<Pool> pool, std::int64_t first) -> Awaitable<std::int64_t> {
    std::int64_t matched = 0;
    for (std::int64_t id = first; id < first + kReadsEach; ++id) {
      auto name = co_await pool->fetch_one<std::string>("SELECT name FROM items WHERE id = $1", id);
      if (name && *name == "item-" + std::to_string(id)) ++matched;
    }
    co_return matched;
  };
  std::vector<std::future<std::int64_t>> callers;
  for (std::int64_t i = 0; i < kCallers; ++i) {
    callers.push_back(boost::asio::co_spawn(io.executor(), caller(pool, 1 + i * kReadsEach), boost::asio::use_future));
  }
  std::int64_t matched = 0;
  for (auto& c : callers) matched += c.get();
  EXPECT_EQ(matched, kCallers * kReadsEach);
  EXPECT_LE(pool->status().open, 8u);
  pool->close();
  pool.reset();
  opened = Result<std::shared_ptr<Pool>, SqlError>(nullptr);
}

// Each statement of a batch ends as it would alone: a failure undoes only its own statement, and a
// statement marked after_success runs only after its predecessor succeeded.
TEST_P(PoolTest, WriteBatchStatementsKeepTheirOwnOutcomes) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  ASSERT_TRUE(run(pool_->execute_script("CREATE TABLE t (x BIGINT PRIMARY KEY); INSERT INTO t VALUES (1)")));
  constexpr std::string_view insert = "INSERT INTO t VALUES ($1)";
  std::vector<BatchStatement> batch;
  for (const auto& [value, after_success] : std::vector<std::pair<std::int64_t, bool>>{
           {2, false}, {1, false}, {3, false}, {4, true}, {1, false}, {5, true}, {6, false}}) {
    batch.push_back({insert, make_params(value), after_success});
  }
  const std::vector<BatchOutcome> outcomes = run(pool_->write_batch(std::move(batch)));
  ASSERT_EQ(outcomes.size(), 7u);
  for (std::size_t i : {0u, 2u, 3u, 6u}) {
    ASSERT_TRUE(outcomes[i].has_value()) << i;
    ASSERT_TRUE(outcomes[i]->has_value()) << i << ": " << outcomes[i]->error().message;
    EXPECT_EQ(**outcomes[i], 1) << i;
  }
  for (std::size_t i : {1u, 4u}) {
    ASSERT_TRUE(outcomes[i].has_value()) << i;
    ASSERT_FALSE(outcomes[i]->has_value()) << i;
    EXPECT_EQ(outcomes[i]->error().constraint, Constraint::unique) << i;
  }
  EXPECT_FALSE(outcomes[5].has_value());
  auto stored = run(pool_->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, (std::vector<std::int64_t>{1, 2, 3, 4, 6}));
  // The batch left nothing open: a write transaction of another caller goes through.
  auto later = run([](std::shared_ptr<Pool> pool) -> Awaitable<Result<std::int64_t, SqlError>> {
    co_return co_await pool->transaction(TransactionMode::immediate,
                                         [](Transaction& tx) -> Awaitable<Result<std::int64_t, SqlError>> {
                                           co_return co_await tx.execute("INSERT INTO t VALUES (7)");
                                         });
  }(pool_));
  ASSERT_TRUE(later.has_value()) << later.error().message;
}

TEST_P(PoolTest, SixtyFourConcurrentWritersOnFourThreadsEachLandEveryRow) {
  async::IoRuntime io(4);
  io.start();
  auto opened = io.block_on(open_pool_on(PoolRuntime{io.executor()}, PoolSettings{.max_connections = 5}));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  std::shared_ptr<Pool> pool = *opened;
  ASSERT_TRUE(io.block_on(pool->execute("CREATE TABLE written (id BIGINT PRIMARY KEY)")).has_value());
  constexpr std::int64_t kWriters = 64;
  constexpr std::int64_t kRowsEach = 8;
  // Writers alternate between single statements, batches and immediate transactions.
  auto writer = [](std::shared_ptr<Pool> pool, std::int64_t first) -> Awaitable<std::int64_t> {
    constexpr std::string_view insert = "INSERT INTO written VALUES ($1)";
    std::int64_t landed = 0;
    for (std::int64_t id = first; id < first + kRowsEach; id += 2) {
      switch (first / kRowsEach % 3) {
        case 0: {
          for (std::int64_t row : {id, id + 1}) landed += (co_await pool->execute(insert, row)).value_or(0);
          break;
        }
        case 1: {
          std::vector<BatchStatement> batch;
          batch.push_back({insert, make_params(id)});
          batch.push_back({insert, make_params(id + 1), true});
          auto writing = pool->write_batch(std::move(batch));
          for (const BatchOutcome& outcome : co_await std::move(writing)) {
            if (outcome && *outcome) landed += **outcome;
          }
          break;
        }
        default: {
          auto committed = co_await pool->transaction(
              TransactionMode::immediate, [id](Transaction& tx) -> Awaitable<Result<std::int64_t, SqlError>> {
                WEXO_CO_TRY(auto a, co_await tx.execute("INSERT INTO written VALUES ($1)", id));
                WEXO_CO_TRY(auto b, co_await tx.execute("INSERT INTO written VALUES ($1)", id + 1));
                co_return a + b;
              });
          landed += committed.value_or(0);
        }
      }
    }
    co_return landed;
  };
  std::vector<std::future<std::int64_t>> writers;
  for (std::int64_t i = 0; i < kWriters; ++i) {
    writers.push_back(boost::asio::co_spawn(io.executor(), writer(pool, i * kRowsEach), boost::asio::use_future));
  }
  std::int64_t landed = 0;
  for (auto& w : writers) landed += w.get();
  EXPECT_EQ(landed, kWriters * kRowsEach);
  auto count = io.block_on(pool->fetch_one<std::int64_t>("SELECT COUNT(*) FROM written"));
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, kWriters * kRowsEach);
  pool->close();
  pool.reset();
  opened = Result<std::shared_ptr<Pool>, SqlError>(nullptr);
}

TEST_P(PoolTest, WritesFinishedCountsEveryWriteButReadsAndBatchesOfUncountedStatements) {
  pool_ = open_pool();
  ASSERT_TRUE(pool_);
  ASSERT_TRUE(run(pool_->execute("CREATE TABLE counted (x INTEGER)")).has_value());
  struct Step {
    const char* what;
    std::function<Awaitable<void>(Pool&)> run;
    bool counts;
  };
  const auto batch = [](bool counts_as_write) {
    return [counts_as_write](Pool& pool) -> Awaitable<void> {
      std::vector<BatchStatement> statements;
      statements.push_back({"INSERT INTO counted VALUES ($1)", make_params(3), false, counts_as_write});
      statements.push_back({"UPDATE counted SET x = x + 1 WHERE x = 3", {}, true, counts_as_write});
      auto writing = pool.write_batch(std::move(statements));
      const auto outcomes = co_await std::move(writing);
      EXPECT_TRUE(outcomes[0] && *outcomes[0]);
    };
  };
  const std::vector<Step> steps = {
      {"a select", [](Pool& pool) -> Awaitable<void> { (void)co_await pool.query("SELECT count(*) FROM counted", {}); },
       false},
      {"a select after white space",
       [](Pool& pool) -> Awaitable<void> { (void)co_await pool.query("\n  select 1", {}); }, false},
      {"an insert",
       [](Pool& pool) -> Awaitable<void> { (void)co_await pool.execute("INSERT INTO counted VALUES ($1)", 1); }, true},
      {"a failed update",
       [](Pool& pool) -> Awaitable<void> { (void)co_await pool.execute("UPDATE missing SET x = 1"); }, true},
      {"a transaction",
       [](Pool& pool) -> Awaitable<void> {
         auto begun = co_await pool.begin(TransactionMode::immediate);
         EXPECT_TRUE(begun);
         if (!begun) co_return;
         (void)co_await begun->execute("DELETE FROM counted WHERE x = $1", 1);
         (void)co_await begun->commit();
       },
       true},
      {"a write batch", batch(true), true},
      {"a batch of uncounted statements", batch(false), false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = pool_->writes_finished();
    run(step.run(*pool_));
    EXPECT_EQ(pool_->writes_finished() != before, step.counts);
  }
}

INSTANTIATE_TEST_SUITE_P(BothDialects, PoolTest, ::testing::Values(Dialect::sqlite, Dialect::postgres), dialect_name);

}  // namespace pool_test
}  // namespace wexo::sql::testing
