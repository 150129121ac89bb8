// The SQLite pool's group writer: writes queued while the write lock is taken commit together, each
// with its own outcome; close completes every caller; reads go on while a write waits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/io_runtime.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::sql::testing {
namespace {

using namespace std::chrono_literals;
using Rows = Result<std::int64_t, SqlError>;

// Polls `done` from the test thread for up to 30 s.
bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The outcome of one write, whichever way it was sent: rows changed, or the error.
struct Sent {
  std::vector<Rows> outcomes;  // one per statement; a statement that did not run is absent
};

// One write of a test: a single statement through query, or a batch.
struct Write {
  std::vector<std::pair<std::string, bool>> statements;  // SQL text and after_success
  bool batch = false;
};

Awaitable<Sent> send(std::shared_ptr<SqlitePool> pool, Write write) {
  Sent sent;
  if (!write.batch) {
    auto querying = pool->query(write.statements.front().first, Params{});
    auto rows = co_await std::move(querying);
    sent.outcomes.push_back(rows ? Rows(rows->rows_affected()) : Rows(unexpected(std::move(rows).error())));
    co_return sent;
  }
  std::vector<BatchStatement> batch;
  for (const auto& [sql, after_success] : write.statements) batch.push_back({sql, {}, after_success});
  auto writing = pool->write_batch(std::move(batch));
  for (auto& outcome : co_await std::move(writing)) {
    if (outcome) sent.outcomes.push_back(std::move(*outcome));
  }
  co_return sent;
}

class GroupWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { io_.start(); }
  void TearDown() override {
    if (pool_) pool_->close();
    pool_.reset();
  }

  // A pool on a file of this test; its writers wait a minute for the write lock.
  void open(std::string_view schema) {
    SqliteOptions options;
    options.filename = (folder_.path() / "group.sqlite").string();
    options.busy_timeout = 60s;
    auto opened = io_.block_on(SqlitePool::open(PoolRuntime{io_.executor()}, options, PoolSettings{}));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pool_ = *opened;
    ASSERT_TRUE(io_.block_on(pool_->execute_script(schema)).has_value());
  }

  // Sends `writes` while a transaction of the test holds the pool's write turn, waits until all of
  // them are queued on the writer, then lets them go: they reach the writer together.
  std::vector<Sent> send_together(const std::vector<Write>& writes) {
    auto held = io_.block_on(pool_->begin(TransactionMode::immediate));
    EXPECT_TRUE(held.has_value()) << held.error().message;
    std::vector<std::future<Sent>> sending;
    for (const Write& write : writes) {
      sending.push_back(boost::asio::co_spawn(io_.executor(), send(pool_, write), boost::asio::use_future));
    }
    EXPECT_TRUE(wait_until([&] { return pool_->writer()->queued() == writes.size(); }));
    EXPECT_TRUE(io_.block_on(held->commit()).has_value());
    std::vector<Sent> sent;
    for (auto& s : sending) sent.push_back(s.get());
    return sent;
  }

  std::vector<std::int64_t> stored() {
    auto rows = io_.block_on(pool_->fetch_all<std::int64_t>("SELECT x FROM t ORDER BY x"));
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    return rows.value_or(std::vector<std::int64_t>{});
  }

  wexo::testing::TempDir folder_;
  // One io thread: writes sent one after another are queued in that order.
  async::IoRuntime io_{1};
  std::shared_ptr<SqlitePool> pool_;
};

TEST_F(GroupWriterTest, WritesQueuedMeanwhileCommitTogether) {
  open("CREATE TABLE t (x INTEGER PRIMARY KEY)");
  std::vector<Write> writes;
  for (int i = 1; i <= 20; ++i) {
    const std::string insert = "INSERT INTO t VALUES (" + std::to_string(i) + ")";
    writes.push_back(i % 2 == 0 ? Write{{{insert, false}}, false} : Write{{{insert, false}}, true});
  }
  const std::uint64_t before = pool_->writer()->commits();
  const auto sent = send_together(writes);
  for (const Sent& s : sent) {
    ASSERT_EQ(s.outcomes.size(), 1u);
    ASSERT_TRUE(s.outcomes[0].has_value()) << s.outcomes[0].error().message;
    EXPECT_EQ(*s.outcomes[0], 1);
  }
  EXPECT_EQ(pool_->writer()->commits(), before + 1);
  EXPECT_EQ(stored().size(), 20u);
}

// Each write of one group ends as it would alone, whatever the writes around it do.
TEST_F(GroupWriterTest, EachWriteOfAGroupKeepsItsOwnOutcome) {
  open("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);"
       "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
       "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
  struct Case {
    Write write;
    std::vector<std::optional<Constraint>> expected;  // none: succeeds; a constraint: fails with it
  };
  const std::optional<Constraint> ok;
  const std::vector<Case> cases = {
      {{{{"INSERT INTO t VALUES (10)", false}}, false}, {ok}},
      // A duplicate fails alone; the transaction goes on.
      {{{{"INSERT INTO t VALUES (1)", false}}, false}, {Constraint::unique}},
      {{{{"INSERT INTO t VALUES (11)", false}, {"INSERT INTO t VALUES (1)", false}, {"INSERT INTO t VALUES (12)", true}},
        true},
       {ok, Constraint::unique}},
      {{{{"INSERT INTO t VALUES (13)", false}}, true}, {ok}},
      // Ends the whole transaction: the writes above, undone with it, run again.
      {{{{"INSERT OR ROLLBACK INTO t VALUES (1)", false}}, false}, {Constraint::unique}},
      {{{{"INSERT INTO t VALUES (14)", false}, {"UPDATE t SET x = 15 WHERE x = 14", true}}, true}, {ok, ok}},
      // Fails only at COMMIT: the group is rolled back and every write runs again alone.
      {{{{"INSERT INTO child VALUES (99)", false}}, false}, {Constraint::foreign_key}},
      {{{{"INSERT INTO t VALUES (16)", false}}, false}, {ok}},
      {{{{"DELETE FROM t WHERE x = 10", false}}, false}, {ok}},
  };
  std::vector<Write> writes;
  for (const Case& c : cases) writes.push_back(c.write);
  const auto sent = send_together(writes);
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(sent[i].outcomes.size(), cases[i].expected.size()) << "write " << i;
    for (std::size_t j = 0; j < cases[i].expected.size(); ++j) {
      const Rows& outcome = sent[i].outcomes[j];
      if (!cases[i].expected[j]) {
        EXPECT_TRUE(outcome.has_value()) << "write " << i << " statement " << j << ": " << outcome.error().message;
      } else {
        ASSERT_FALSE(outcome.has_value()) << "write " << i << " statement " << j;
        EXPECT_EQ(outcome.error().constraint, *cases[i].expected[j]) << outcome.error().message;
      }
    }
  }
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 11, 13, 15, 16}));
  auto children = io_.block_on(pool_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM child"));
  ASSERT_TRUE(children.has_value());
  EXPECT_EQ(*children, 0);
  // Nothing was left open: the next write commits.
  EXPECT_TRUE(io_.block_on(pool_->execute("INSERT INTO t VALUES (17)")).has_value());
}

// close() runs every write already queued and completes its caller; a write after it is refused.
TEST_F(GroupWriterTest, CloseCompletesEveryQueuedCaller) {
  open("CREATE TABLE t (x INTEGER PRIMARY KEY)");
  constexpr int kWrites = 40;
  std::vector<std::future<Sent>> sending;
  {
    auto held = io_.block_on(pool_->begin(TransactionMode::immediate));
    ASSERT_TRUE(held.has_value()) << held.error().message;
    for (int i = 0; i < kWrites; ++i) {
      Write write{{{"INSERT INTO t VALUES (" + std::to_string(i) + ")", false}}, i % 3 == 0};
      sending.push_back(boost::asio::co_spawn(io_.executor(), send(pool_, write), boost::asio::use_future));
    }
    ASSERT_TRUE(wait_until([&] { return pool_->writer()->queued() == kWrites; }));
    ASSERT_TRUE(io_.block_on(held->commit()).has_value());
  }
  pool_->close();
  EXPECT_EQ(pool_->writer()->queued(), 0u);
  for (auto& s : sending) {
    ASSERT_EQ(s.wait_for(30s), std::future_status::ready);
    const Sent sent = s.get();
    ASSERT_EQ(sent.outcomes.size(), 1u);
    EXPECT_TRUE(sent.outcomes[0].has_value()) << sent.outcomes[0].error().message;
  }
  Write late{{{"INSERT INTO t VALUES (1000)", false}}, false};
  const Sent refused = io_.block_on(send(pool_, late));
  ASSERT_EQ(refused.outcomes.size(), 1u);
  ASSERT_FALSE(refused.outcomes[0].has_value());
  EXPECT_EQ(refused.outcomes[0].error().kind, ErrorKind::pool_closed);
  pool_.reset();
  // Everything queued before the close is on disk.
  SqliteOptions options;
  options.filename = (folder_.path() / "group.sqlite").string();
  auto reopened = io_.block_on(SqlitePool::open(PoolRuntime{io_.executor()}, options, PoolSettings{}));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
  pool_ = *reopened;
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kWrites));
}

// A write waiting for SQLite's write lock (held by another process's connection here) holds up no
// read of the pool.
TEST_F(GroupWriterTest, ReadsGoOnWhileAWriteWaits) {
  open("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1)");
  SqliteOptions outside;
  outside.filename = (folder_.path() / "group.sqlite").string();
  auto other = SqliteConnection::open(outside);
  ASSERT_TRUE(other.has_value()) << other.error().message;
  ASSERT_TRUE((*other)->execute_script("BEGIN IMMEDIATE").has_value());
  auto writing = boost::asio::co_spawn(io_.executor(), send(pool_, Write{{{"INSERT INTO t VALUES (2)", false}}, false}),
                                       boost::asio::use_future);
  for (int i = 0; i < 20; ++i) {
    auto count = io_.block_on(pool_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(count.has_value()) << count.error().message;
    EXPECT_EQ(*count, 1);
  }
  // The write cannot have finished: the lock is still held.
  EXPECT_EQ(writing.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE((*other)->execute_script("COMMIT").has_value());
  ASSERT_EQ(writing.wait_for(30s), std::future_status::ready);
  const Sent sent = writing.get();
  ASSERT_EQ(sent.outcomes.size(), 1u);
  EXPECT_TRUE(sent.outcomes[0].has_value()) << sent.outcomes[0].error().message;
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace wexo::sql::testing
