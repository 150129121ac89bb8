#include "common/sql/pool.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/async/channel.hpp"
#include "common/async/timeout.hpp"
#include "common/sql/sqlite_batch.hpp"

namespace wexo::sql {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;  // the pool clock's steady time points

// A caller waiting for a connection. Everything but `signal` is guarded by the pool's mutex.
struct Pool::Waiter {
  async::Channel<bool> signal{1};
  bool done = false;      // a connection or an error was delivered, or the caller left
  bool may_open = false;  // a slot freed up: the caller opens a connection itself
  std::unique_ptr<Connection> connection;
  Clock::time_point created{};
  std::optional<SqlError> error;
  std::shared_ptr<std::atomic<bool>> attempt;  // the opening running for this caller

  void wake() { (void)signal.try_send(true); }
};

namespace {

// True when the statement is a SELECT (after leading white space): it writes nothing. Anything else
// counts as a write, a WITH that may hold one among them.
bool is_select(std::string_view sql) {
  const auto start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || sql.size() - start < 6) return false;
  constexpr std::string_view kSelect = "select";
  for (std::size_t i = 0; i < kSelect.size(); ++i) {
    if ((sql[start + i] | 0x20) != kSelect[i]) return false;
  }
  return true;
}

// Waits until the waiter is woken or the deadline passes on the pool's clock.
asio::awaitable<void> wait_until(const PoolRuntime& runtime, async::Channel<bool>& signal, Clock::time_point deadline) {
  (void)co_await async::with_deadline(*runtime.clock, deadline, signal.receive());
}

// Work nobody waits for (closing a connection, rolling back an abandoned transaction) runs on
// threads of its own: off the io threads, and independent of any executor's lifetime.
void post_background(std::function<void()> job) {
  static asio::thread_pool janitor(2);
  asio::post(janitor, std::move(job));
}

SqlError closed_error() { return SqlError::make(ErrorKind::pool_closed, "the pool is closed"); }

}  // namespace

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                                   Clock::time_point created)
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    if (pool_ && connection_) pool_->give_back(std::move(connection_), created_, broken_);
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    created_ = other.created_;
    broken_ = other.broken_;
    counts_writes_ = other.counts_writes_;
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), created_, broken_);
}

const PoolRuntime& PooledConnection::runtime() const { return pool_->runtime(); }

void PooledConnection::note(const SqlError& error) {
  if (error.kind == ErrorKind::connection) broken_ = true;
}

Awaitable<Result<ResultSet, SqlError>> PooledConnection::query(std::string_view sql, Params params) {
  auto running = run_statement(sql, std::move(params));
  auto result = co_await std::move(running);
  if (counts_writes_ && !is_select(sql)) pool_->note_write();
  co_return result;
}

Awaitable<Result<ResultSet, SqlError>> PooledConnection::run_statement(std::string_view sql, Params params) {
  Connection* connection = connection_.get();
  // A statement runs on the io thread only in the form that cannot wait (see Connection): a
  // PostgreSQL statement sent and answered on the socket. All else goes to the blocking pool, SQLite
  // reads included: any read may meet the disk (a page not in the connection's cache, which a commit
  // of the writer empties), and a read the kernel holds up there would hold up every request served
  // by the io thread, not only the ones that need the database.
  if (connection->queries_async()) {
    auto result = co_await connection->query_async(sql, params);
    if (!result) note(result.error());
    co_return result;
  }
  auto result = co_await async::run_blocking(*runtime().blocking, [&] { return connection->query(sql, params); });
  if (!result) note(result.error());
  co_return result;
}

Awaitable<Result<void, SqlError>> PooledConnection::execute_script(std::string_view sql) {
  Connection* connection = connection_.get();
  auto result = co_await async::run_blocking(*runtime().blocking, [&] { return connection->execute_script(sql); });
  if (!result) note(result.error());
  if (counts_writes_) pool_->note_write();
  co_return result;
}

// ---- Transaction ----

Awaitable<Result<ResultSet, SqlError>> Transaction::query(std::string_view sql, Params params) {
  return connection_.query(sql, std::move(params));
}
Awaitable<Result<void, SqlError>> Transaction::execute_script(std::string_view sql) {
  return connection_.execute_script(sql);
}
Awaitable<Result<void, SqlError>> Transaction::commit() { return connection_.execute_script("COMMIT"); }
Awaitable<Result<void, SqlError>> Transaction::rollback() { return connection_.execute_script("ROLLBACK"); }

// ---- Pool ----

Pool::Pool(PoolRuntime runtime, Dialect dialect, PoolSettings settings, Opener opener)
    : runtime_(std::move(runtime)),
      dialect_(dialect),
      settings_(settings),
      opener_(std::move(opener)),
      attempts_ended_(std::make_unique<async::Channel<bool>>(1)),
      reaper_stop_(std::make_unique<async::Channel<bool>>(1)) {
  settings_.max_connections = std::max<std::size_t>(settings_.max_connections, 1);
}

Pool::~Pool() {
  for (auto& attempt : attempts_) attempt->store(true);
  reaper_stop_->close();
}

Awaitable<Result<std::shared_ptr<Pool>, SqlError>> Pool::open(PoolRuntime runtime, Dialect dialect,
                                                              PoolSettings settings, Opener opener) {
  std::shared_ptr<Pool> pool(new Pool(std::move(runtime), dialect, settings, std::move(opener)));
  auto opened = co_await pool->open_first();
  if (!opened) co_return unexpected(std::move(opened).error());
  co_return pool;
}

Awaitable<Result<void, SqlError>> Pool::open_first() {
  auto first = co_await acquire();
  if (!first) {
    close();
    // Abandoned attempts end promptly; none may outlive this call (nor the caller's executor).
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (attempts_.empty()) break;
      }
      (void)co_await attempts_ended_->receive();
    }
    co_return unexpected(std::move(first).error());
  }
  start_reaper();
  co_return Result<void, SqlError>();
}

void Pool::start_reaper() {
  // Sleeps until the next idle connection is due to expire, closes what expired, and again; ends
  // when the pool closes or goes away. It holds no reference that keeps the pool alive.
  asio::co_spawn(
      runtime_.executor,
      [weak = weak_from_this(), stop = *reaper_stop_, clock = runtime_.clock]() mutable -> asio::awaitable<void> {
        for (;;) {
          Clock::time_point wake;
          {
            auto self = weak.lock();
            if (!self) co_return;
            wake = self->next_expiry();
          }
          auto stopped = co_await async::with_deadline(*clock, wake, stop.receive());
          if (stopped) co_return;
          auto self = weak.lock();
          if (!self) co_return;
          self->reap();
        }
      },
      asio::detached);
}

Clock::time_point Pool::next_expiry() const {
  std::lock_guard lock(mutex_);
  const auto now = runtime_.clock->steady_now();
  auto next = now + std::min(settings_.idle_timeout, settings_.max_lifetime);
  for (const Idle& idle : idle_) {
    next = std::min({next, idle.last_used + settings_.idle_timeout, idle.created + settings_.max_lifetime});
  }
  return std::max(next, now);
}

void Pool::reap() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const auto now = runtime_.clock->steady_now();
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (expired(*it, now)) {
      dispose(std::move(it->connection));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  slot_freed();
}

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
  return now - idle.last_used >= settings_.idle_timeout || now - idle.created >= settings_.max_lifetime;
}

void Pool::dispose(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  // Closing may block (a checkpoint, a goodbye to the server): not on an io thread.
  std::shared_ptr<Connection> doomed(std::move(connection));
  post_background([doomed]() mutable { doomed.reset(); });
}

void Pool::slot_freed() {
  while (!waiters_.empty() && open_ < settings_.max_connections) {
    auto waiter = waiters_.front();
    waiters_.pop_front();
    if (waiter->done) continue;
    ++open_;
    waiter->may_open = true;
    waiter->wake();
  }
}

void Pool::hand_over(std::unique_ptr<Connection> connection, Clock::time_point created) {
  while (!waiters_.empty()) {
    auto waiter = waiters_.front();
    waiters_.pop_front();
    if (waiter->done) continue;
    waiter->done = true;
    waiter->connection = std::move(connection);
    waiter->created = created;
    waiter->wake();
    return;
  }
  const auto now = runtime_.clock->steady_now();
  idle_.push_back(Idle{std::move(connection), created, now});
  // Close the connections that have sat idle too long (or lived too long) on the way.
  while (!idle_.empty() && expired(idle_.front(), now)) {
    dispose(std::move(idle_.front().connection));
    idle_.pop_front();
    --open_;
  }
  slot_freed();
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point created, bool broken) {
  const auto now = runtime_.clock->steady_now();
  std::unique_lock lock(mutex_);
  if (closed_ || broken || now - created >= settings_.max_lifetime) {
    --open_;
    slot_freed();
    lock.unlock();
    dispose(std::move(connection));
    return;
  }
  if (connection->in_transaction()) {
    // Abandoned inside a transaction: roll back off the io threads, then return it.
    lock.unlock();
    auto held = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
    auto self = shared_from_this();
    post_background([self, held, created] {
      Connection& c = **held;
      const bool rolled_back = c.execute_script("ROLLBACK").has_value() && !c.in_transaction();
      self->give_back(std::move(*held), created, !rolled_back);
    });
    return;
  }
  // Its health is checked when it is next handed out, outside the lock.
  hand_over(std::move(connection), created);
}

void Pool::start_opening(const std::shared_ptr<Waiter>& waiter) {
  auto attempt = std::make_shared<std::atomic<bool>>(false);
  waiter->attempt = attempt;
  attempts_.push_back(attempt);
  auto self = shared_from_this();
  asio::co_spawn(
      runtime_.executor,
      [self, waiter, attempt]() -> asio::awaitable<void> {
        auto opened = co_await async::run_blocking(*self->runtime_.blocking, [&] { return self->opener_(*attempt); });
        const auto now = self->runtime_.clock->steady_now();
        std::unique_lock lock(self->mutex_);
        std::erase(self->attempts_, attempt);
        if (self->attempts_.empty()) (void)self->attempts_ended_->try_send(true);
        if (opened) {
          if (!waiter->done && !self->closed_) {
            waiter->done = true;
            waiter->connection = std::move(opened).value();
            waiter->created = now;
            waiter->wake();
          } else {
            // The caller gave up: the connection serves the next one instead.
            lock.unlock();
            self->give_back(std::move(opened).value(), now, false);
          }
          co_return;
        }
        --self->open_;
        if (!waiter->done) {
          waiter->done = true;
          waiter->error = std::move(opened).error();
          waiter->wake();
        } else {
          self->slot_freed();
        }
      },
      asio::detached);
}

Awaitable<Result<PooledConnection, SqlError>> Pool::acquire() {
  const auto self = shared_from_this();  // alive until the caller is served
  const auto deadline = runtime_.clock->deadline_after(settings_.acquire_timeout);
  std::shared_ptr<Waiter> waiter;
  std::vector<std::unique_ptr<Connection>> stale;
  // The most recently used idle connection, checked outside the lock (the check may read from the
  // socket); one that fails it is closed and the next one tried.
  for (;;) {
    Idle idle;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        for (auto& c : stale) dispose(std::move(c));
        co_return unexpected(closed_error());
      }
      if (!waiters_.empty() || idle_.empty()) {
        // The caller queues under the same lock that found nothing to take: a connection given
        // back after the lock was let go would go idle unseen, and this caller (and every one
        // queued behind it) would wait out the whole timeout beside it.
        waiter = std::make_shared<Waiter>();
        if (waiters_.empty() && open_ < settings_.max_connections) {
          ++open_;
          start_opening(waiter);
        } else {
          waiters_.push_back(waiter);
        }
        break;
      }
      idle = std::move(idle_.back());
      idle_.pop_back();
      if (expired(idle, runtime_.clock->steady_now())) {
        --open_;
        stale.push_back(std::move(idle.connection));
        continue;
      }
    }
    if (idle.connection->healthy()) {
      for (auto& c : stale) dispose(std::move(c));
      co_return PooledConnection(shared_from_this(), std::move(idle.connection), idle.created);
    }
    stale.push_back(std::move(idle.connection));
    std::lock_guard lock(mutex_);
    --open_;
    slot_freed();
  }
  for (auto& c : stale) dispose(std::move(c));

  // However the wait ends (a result, the deadline, or the caller's coroutine going away), the
  // waiter leaves the queue and nothing handed to it is lost.
  struct Leave {
    Pool* pool;
    std::shared_ptr<Waiter> waiter;
    bool settled = false;
    ~Leave() {
      if (!settled) pool->leave(waiter);
    }
  } leave{this, waiter};
  for (;;) {
    co_await wait_until(runtime_, waiter->signal, deadline);
    std::unique_lock lock(mutex_);
    if (waiter->connection) {
      leave.settled = true;
      co_return PooledConnection(shared_from_this(), std::move(waiter->connection), waiter->created);
    }
    if (waiter->error) {
      leave.settled = true;
      co_return unexpected(std::move(*waiter->error));
    }
    if (waiter->may_open) {
      waiter->may_open = false;
      if (closed_) {
        --open_;
        leave.settled = true;
        co_return unexpected(closed_error());
      }
      start_opening(waiter);
      continue;
    }
    if (runtime_.clock->steady_now() >= deadline) {
      lock.unlock();
      co_return unexpected(SqlError::make(ErrorKind::pool_timed_out, "no connection became available in time"));
    }
  }
}

void Pool::leave(const std::shared_ptr<Waiter>& waiter) {
  std::unique_lock lock(mutex_);
  waiter->done = true;
  std::erase(waiters_, waiter);
  if (waiter->attempt) waiter->attempt->store(true);
  if (waiter->may_open) {
    waiter->may_open = false;
    --open_;
    slot_freed();
  }
  std::unique_ptr<Connection> unclaimed = std::move(waiter->connection);
  const auto created = waiter->created;
  lock.unlock();
  if (unclaimed) give_back(std::move(unclaimed), created, false);
}

Awaitable<Result<ResultSet, SqlError>> Pool::query(std::string_view sql, Params params) {
  auto connection = co_await acquire();
  if (!connection) co_return unexpected(std::move(connection).error());
  co_return co_await connection->query(sql, std::move(params));
}

Awaitable<Result<void, SqlError>> Pool::execute_script(std::string_view sql) {
  auto connection = co_await acquire();
  if (!connection) co_return unexpected(std::move(connection).error());
  co_return co_await connection->execute_script(sql);
}

Awaitable<Result<Transaction, SqlError>> Pool::begin(TransactionMode mode) {
  auto connection = co_await acquire();
  if (!connection) co_return unexpected(std::move(connection).error());
  const bool immediate = mode == TransactionMode::immediate && dialect_ == Dialect::sqlite;
  // BEGIN changes nothing: what the transaction writes is counted by its statements and its end.
  connection->counts_writes_ = false;
  auto begun = co_await connection->execute_script(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!begun) co_return unexpected(std::move(begun).error());
  connection->counts_writes_ = true;
  co_return Transaction(std::move(connection).value());
}

Awaitable<std::vector<BatchOutcome>> Pool::write_batch(std::vector<BatchStatement> statements) {
  if (writer_) {
    auto writing = writer_->write_batch(std::move(statements));
    co_return co_await std::move(writing);
  }
  auto writing = write_alone(std::move(statements));
  co_return co_await std::move(writing);
}

Awaitable<Result<std::vector<std::int64_t>, PipelineFailure>> Pool::write_together(
    const std::vector<PipelinedStatement>& statements) {
  auto connection = co_await acquire();
  if (!connection) co_return unexpected(PipelineFailure{std::move(connection).error()});
  if (!connection->connection().pipelines_transactions()) {
    co_return unexpected(PipelineFailure{SqlError::make(ErrorKind::usage, "this driver does not pipeline")});
  }
  auto trying = connection->connection().transaction_async(statements);
  auto tried = co_await std::move(trying);
  if (!tried) connection->note(tried.error().error);
  co_return tried;
}

Awaitable<std::vector<BatchOutcome>> Pool::write_alone(std::vector<BatchStatement> statements) {
  using Outcome = Result<std::int64_t, SqlError>;
  std::vector<BatchOutcome> outcomes(statements.size());
  if (statements.empty()) co_return outcomes;
  auto connection = co_await acquire();
  if (!connection) {
    for (auto& outcome : outcomes) outcome.emplace(unexpected(connection.error()));
    co_return outcomes;
  }
  const bool counts_any = std::any_of(statements.begin(), statements.end(),
                                      [](const BatchStatement& statement) { return statement.counts_as_write; });
  // SqlitePool overrides this and runs its batches through its write queue, so only PostgreSQL's
  // come here. First all of them in one transaction sent at once (one round trip, one commit);
  // when any of them fails, that is undone and they run again one after another, outside a
  // transaction, each with its own outcome.
  if (statements.size() > 1 && connection->connection().pipelines_transactions()) {
    std::vector<PipelinedStatement> pipelined;
    pipelined.reserve(statements.size());
    for (const BatchStatement& statement : statements) pipelined.push_back({statement.sql, &statement.params});
    auto trying = connection->connection().transaction_async(pipelined);
    auto tried = co_await std::move(trying);
    if (tried) {
      for (std::size_t i = 0; i < statements.size(); ++i) outcomes[i].emplace((*tried)[i]);
      if (counts_any) note_write();
      co_return outcomes;
    }
    connection->note(tried.error().error);
    if (tried.error().maybe_committed) {
      // The connection broke before the answer came: nobody can say what was stored.
      for (auto& outcome : outcomes) outcome.emplace(unexpected(tried.error().error));
      if (counts_any) note_write();
      co_return outcomes;
    }
    if (connection->broken_) {
      // Nothing was kept: the statements go again on another connection.
      { PooledConnection gone = std::move(connection).value(); }
      connection = co_await acquire();
      if (!connection) {
        for (auto& outcome : outcomes) outcome.emplace(unexpected(connection.error()));
        co_return outcomes;
      }
    }
  }
  bool counts = false;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (!batch_statement_may_run(statements, outcomes, i)) continue;
    counts = counts || statements[i].counts_as_write;
    auto querying = connection->run_statement(statements[i].sql, std::move(statements[i].params));
    auto rows = co_await std::move(querying);
    outcomes[i] = rows ? Outcome(rows->rows_affected()) : Outcome(unexpected(std::move(rows).error()));
  }
  if (counts) note_write();
  co_return outcomes;
}

Pool::Status Pool::status() const {
  std::lock_guard lock(mutex_);
  return Status{open_, idle_.size(), waiters_.size()};
}

void Pool::close() {
  std::deque<Idle> idle;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    for (auto& attempt : attempts_) attempt->store(true);
    for (auto& waiter : waiters_) {
      if (waiter->done) continue;
      waiter->done = true;
      waiter->error = closed_error();
      waiter->wake();
    }
    waiters_.clear();
    reaper_stop_->close();
    open_ -= idle_.size();
    idle.swap(idle_);
  }
  for (auto& i : idle) dispose(std::move(i.connection));
  if (writer_) writer_->close();
}

}  // namespace wexo::sql
