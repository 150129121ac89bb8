#pragma once
// A pool of database connections shared by every task of the process.
//
// - At most `max_connections` connections exist; none are kept open just for being idle.
// - `acquire` hands out an idle connection after a cheap check (a connection that fails it is
//   closed and another taken), opens a new one while below the maximum, or waits. Waiters are
//   served in arrival order. The whole acquire, opening included, is bounded by `acquire_timeout`:
//   past it the caller gets `ErrorKind::pool_timed_out`.
// - A connection idle for `idle_timeout`, or older than `max_lifetime`, is closed (by a task that
//   wakes when the next one is due) and never handed out again. Every time and every sleep is the
//   injectable clock's.
// - A connection given back inside a transaction is rolled back before anyone else gets it; one
//   that broke is closed.
//
// Statements run on the blocking thread pool; the coroutine resumes on its own executor.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/executor.hpp"
#include "common/sql/pool_runtime.hpp"

namespace wexo::async {
template <class T>
class Channel;
}  // namespace wexo::async

namespace wexo::sql {

struct PoolSettings {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
};

// How a transaction starts. `immediate` takes SQLite's write lock at BEGIN (the Server's writers use
// it, so two writers never deadlock on a lock upgrade); PostgreSQL treats both alike.
enum class TransactionMode { deferred, immediate };

// One statement of Pool::write_batch. The text must stay alive until the batch completes.
struct BatchStatement {
  std::string_view sql;
  Params params;
  // Runs only when the statement before it ran and succeeded.
  bool after_success = false;
  // False for a statement that writes only rows no cached read depends on (trace rows): the batch
  // then leaves Pool::writes_finished() as it was when no statement of it counts.
  bool counts_as_write = true;
  // A check rather than a statement (its sql is then empty, its params none): runs nothing on the
  // connection and fails when the statement before it changed no row, so that the statements after
  // it (after_success) do not run. SQLite batches only.
  bool fails_unless_changed = false;
};

// What one statement of a batch did: the number of rows it changed or its error; none when it did
// not run.
using BatchOutcome = std::optional<Result<std::int64_t, SqlError>>;

class Pool;
class Transaction;

// One connection taken from a pool, for a sequence of statements on the same connection. Goes back
// to the pool when destroyed.
class PooledConnection final : public Executor {
 public:
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection() override;

  Dialect dialect() const override { return connection_->dialect(); }
  Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params) override;
  Awaitable<Result<void, SqlError>> execute_script(std::string_view sql) override;

  // Runs `f(Connection&)` on the blocking pool and returns its result: for work the executor does
  // not cover (the migration runner, bulk work on the raw handle).
  template <typename F>
  auto run(F f) -> Awaitable<std::invoke_result_t<F&, Connection&>> {
    Connection* connection = connection_.get();
    co_return co_await async::run_blocking(*runtime().blocking,
                                           [connection, f = std::move(f)]() mutable { return f(*connection); });
  }

  // The same with the connection seen as its dialect's class (SqliteConnection, PgConnection).
  template <typename C, typename F>
  auto run_as(F f) -> Awaitable<std::invoke_result_t<F&, C&>> {
    return run([f = std::move(f)](Connection& c) mutable { return f(static_cast<C&>(c)); });
  }

  Connection& connection() { return *connection_; }

 private:
  friend class Pool;
  friend class Transaction;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                   std::chrono::steady_clock::time_point created);
  // query() without counting the statement as a write.
  Awaitable<Result<ResultSet, SqlError>> run_statement(std::string_view sql, Params params);
  const PoolRuntime& runtime() const;
  void note(const SqlError& error);

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point created_;
  bool broken_ = false;
  // False once its transaction said it writes only rows no cached read depends on.
  bool counts_writes_ = true;
};

// A transaction on one pooled connection. Ends with commit() or rollback(); dropped while open, it is
// rolled back when its connection returns to the pool.
class Transaction final : public Executor {
 public:
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;
  ~Transaction() override = default;

  Dialect dialect() const override { return connection_.dialect(); }
  Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params) override;
  Awaitable<Result<void, SqlError>> execute_script(std::string_view sql) override;

  Awaitable<Result<void, SqlError>> commit();
  Awaitable<Result<void, SqlError>> rollback();
  PooledConnection& connection() { return connection_; }
  // For a transaction that writes only rows no cached read depends on (trace rows), as
  // BatchStatement::counts_as_write: its statements and its end leave Pool::writes_finished() alone.
  void leave_write_count() { connection_.counts_writes_ = false; }

 private:
  friend class Pool;
  explicit Transaction(PooledConnection connection) : connection_(std::move(connection)) {}
  PooledConnection connection_;
};

class Pool : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  // Opens one connection. `cancel` turns true when the attempt is abandoned (the acquire timed out
  // or the pool closed); a driver that can notice it gives up early.
  using Opener = std::function<Result<std::unique_ptr<Connection>, SqlError>(const std::atomic<bool>& cancel)>;

  // A pool that has opened one connection and holds it idle, so a bad URL or an unreachable server
  // fails here. The acquire timeout bounds this first connection too.
  static Awaitable<Result<std::shared_ptr<Pool>, SqlError>> open(PoolRuntime runtime, Dialect dialect,
                                                                 PoolSettings settings, Opener opener);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Dialect dialect() const override { return dialect_; }
  const PoolSettings& settings() const { return settings_; }
  const PoolRuntime& runtime() const { return runtime_; }

  // One statement on a connection taken for it alone.
  Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params) override;
  Awaitable<Result<void, SqlError>> execute_script(std::string_view sql) override;

  Awaitable<Result<PooledConnection, SqlError>> acquire();
  // BEGIN (SQLite: BEGIN IMMEDIATE for `immediate`) on a connection of its own.
  Awaitable<Result<Transaction, SqlError>> begin(TransactionMode mode = TransactionMode::deferred);

  // Runs `body(Transaction&)`, which returns Awaitable<Result<R, E>>, inside a transaction: commits
  // when it succeeds, rolls back and returns its error when it fails. E must be constructible from
  // SqlError (begin and commit failures).
  template <typename F>
  auto transaction(TransactionMode mode, F body) -> std::invoke_result_t<F&, Transaction&>;

  // Runs writes in order on one connection, each with the outcome it would have alone: a failed
  // statement changes nothing and the next ones still run (unless marked after_success). SQLite
  // runs them in one trip to the blocking pool inside one write transaction, so they cost one
  // commit (a failed statement is undone by itself); when the transaction as a whole fails (BEGIN,
  // COMMIT, or an error that ends it) every statement it held reports that error. PostgreSQL sends
  // them in one transaction at once (one round trip, one commit); when any of them fails that
  // keeps nothing, and they run again one after another outside a transaction. A connection lost
  // before the transaction's answer came leaves open what was stored: every statement reports the
  // loss.
  virtual Awaitable<std::vector<BatchOutcome>> write_batch(std::vector<BatchStatement> statements);

  struct Status {
    std::size_t open;     // connections that exist or are being opened
    std::size_t idle;     // connections waiting in the pool
    std::size_t waiting;  // callers waiting for a connection
  };
  Status status() const;

  // How many writes have finished on this pool (and its writer): statements other than a SELECT,
  // scripts (transaction ends among them) and write batches, each counted once it is done (after
  // its commit, outside a transaction). A count taken before a read began and unchanged since says
  // that no write of this process finished meanwhile, so what the read found still holds as far as
  // this process's writes go; a count that moved says nothing either way.
  std::uint64_t writes_finished() const { return writes_->load(std::memory_order_acquire); }

  // Fails every waiter with `ErrorKind::pool_closed`, abandons connection attempts and closes the idle
  // connections. Leased connections are closed when they come back.
  void close();

 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point last_used;
  };
  struct Waiter;
  friend class PooledConnection;

 protected:
  Pool(PoolRuntime runtime, Dialect dialect, PoolSettings settings, Opener opener);
  // Opens the first connection and leaves it idle. On failure closes the pool and returns once no
  // connection attempt of it is running any more.
  Awaitable<Result<void, SqlError>> open_first();

  // write_batch on this pool's own connections (no writer).
  Awaitable<std::vector<BatchOutcome>> write_alone(std::vector<BatchStatement> statements);
  // The statements in one transaction of Connection::transaction_async, on a connection of this
  // pool (a driver without it fails with a usage error).
  Awaitable<Result<std::vector<std::int64_t>, PipelineFailure>> write_together(
      const std::vector<PipelinedStatement>& statements);

  // A pool of its own that write_batch (and whatever a subclass sends there) runs on instead of
  // this one; closed with this pool. None: this pool writes too.
  std::shared_ptr<Pool> writer_;
  // writes_finished(), shared with the writer.
  void note_write() { writes_->fetch_add(1, std::memory_order_acq_rel); }
  std::shared_ptr<std::atomic<std::uint64_t>> writes_ = std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  void give_back(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point created, bool broken);
  void hand_over(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point created);
  void slot_freed();
  void start_reaper();
  void reap();
  std::chrono::steady_clock::time_point next_expiry() const;
  void leave(const std::shared_ptr<Waiter>& waiter);
  void start_opening(const std::shared_ptr<Waiter>& waiter);
  void dispose(std::unique_ptr<Connection> connection);
  bool expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;

  PoolRuntime runtime_;
  Dialect dialect_;
  PoolSettings settings_;
  Opener opener_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::size_t open_ = 0;
  std::deque<Idle> idle_;  // most recently used at the back
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::vector<std::shared_ptr<std::atomic<bool>>> attempts_;
  // Signalled whenever the last running connection attempt ends.
  std::unique_ptr<async::Channel<bool>> attempts_ended_;
  // Closed to stop the task that closes expired idle connections.
  std::unique_ptr<async::Channel<bool>> reaper_stop_;
};

template <typename F>
auto Pool::transaction(TransactionMode mode, F body) -> std::invoke_result_t<F&, Transaction&> {
  using Outcome = typename std::invoke_result_t<F&, Transaction&>::value_type;
  using R = typename Outcome::value_type;
  using E = typename Outcome::error_type;
  auto started = co_await begin(mode);
  if (!started) co_return unexpected(E(std::move(started).error()));
  Transaction tx = std::move(started).value();
  Outcome outcome = co_await body(tx);
  if (!outcome) {
    (void)co_await tx.rollback();
    co_return outcome;
  }
  auto committed = co_await tx.commit();
  if (!committed) co_return unexpected(E(std::move(committed).error()));
  if constexpr (std::is_void_v<R>) {
    co_return Outcome();
  } else {
    co_return outcome;
  }
}

}  // namespace wexo::sql
