/*
 * Opens a SQLite database as two cooperating pools: one for reads and a nested one, limited to a
 * single connection, for writes. open() settles the options first, since both pools take a copy of
 * them and so share one write gate and one checkpointer. Queries and batches reaching the outer
 * pool are then forwarded to writer_ when there is one. The nested pool has no writer_ of its own,
 * so forwarding ends there and its batches go into its write queue.
 */
#include "common/sql/sqlite_pool.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "common/sql/sqlite_checkpointer.hpp"
#include "common/sql/sqlite_private_file.hpp"
#include "common/sql/sqlite_write_gate.hpp"
#include "common/sql/sqlite_write_queue.hpp"

namespace wexo::sql {

namespace {

// Setting bit 0x20 folds ASCII case, so `WAL`, `wal` and `Wal` all match: `W` is 0x57 and becomes
// 0x77, `w`.
bool is_wal_mode(const std::string& journal_mode) {
  return journal_mode.size() == 3 && (journal_mode[0] | 0x20) == 'w' && (journal_mode[1] | 0x20) == 'a' &&
         (journal_mode[2] | 0x20) == 'l';
}

}  // namespace

// The connection factory captures its own copy of the options, so moving the parameter into
// options_ afterwards does not affect it.
SqlitePool::SqlitePool(PoolRuntime runtime, SqliteOptions options, PoolSettings settings)
    : Pool(std::move(runtime), Dialect::sqlite, settings,
           [options](const std::atomic<bool>&) -> Result<std::unique_ptr<Connection>, SqlError> {
             WEXO_TRY(auto connection, SqliteConnection::open(options));
             return std::unique_ptr<Connection>(std::move(connection));
           }),
      options_(std::move(options)),
      write_queue_(std::make_unique<SqliteWriteQueue>()) {}

// Defined here because the header only forward-declares SqliteWriteQueue, and destroying the
// unique_ptr needs the complete type.
SqlitePool::~SqlitePool() = default;

Awaitable<Result<std::shared_ptr<SqlitePool>, SqlError>> SqlitePool::open(PoolRuntime runtime, SqliteOptions options,
                                                                          PoolSettings settings) {
  auto version = check_sqlite_version(sqlite3_libversion_number());
  if (!version) co_return unexpected(std::move(version).error());
  // The pool's writers take turns in the process instead of sleeping in SQLite's busy handler.
  if (!options.write_gate) options.write_gate = std::make_shared<SqliteWriteGate>();
  std::unique_ptr<SqliteConnection> keeper;
  // The keeper opens before any pooled connection and under the same unique name, so the database
  // already exists when they connect.
  if (options.in_memory) {
    options.filename = unique_memdb_name();
    auto opened = co_await async::run_blocking(*runtime.blocking, [&] { return SqliteConnection::open(options); });
    if (!opened) co_return unexpected(std::move(opened).error());
    keeper = std::move(opened).value();
  }
  // An in-memory database counts as writable whatever its mode; a file does not when it is
  // read-only or immutable.
  const bool writable = options.in_memory || (options.mode != SqliteOpenMode::read_only && !options.immutable);
  // This has to happen before the first connection opens the file. Only `rwc` may create it; in
  // `rw` mode a missing file is left for SQLite to report.
  if (options.owner_only && writable && !options.in_memory) {
    const bool create = options.mode == SqliteOpenMode::read_write_create;
    auto made = co_await async::run_blocking(*runtime.blocking,
                                             [&] { return make_sqlite_file_private(options.filename, create); });
    if (!made) co_return unexpected(std::move(made).error());
  }
  // A file in WAL mode is checkpointed off the commits: no write waits for the log to be copied.
  if (writable && !options.in_memory && !options.checkpointer && is_wal_mode(options.journal_mode)) {
    // Must precede the copies of options below, so that both pools hold the same checkpointer.
    options.checkpointer = std::make_shared<SqliteCheckpointer>(options, *runtime.blocking);
  }
  std::shared_ptr<SqlitePool> writer;
  if (writable) {
    PoolSettings one = settings;
    one.max_connections = 1;
    // The writer's statements run on one thread of its own rather than on whichever thread of the
    // shared blocking pool is free: that thread stays on a core whose caches still hold the
    // connection's pages and statements, and it is the one that is woken, not one of dozens.
    auto thread = std::make_unique<async::BlockingPool>(1);
    PoolRuntime writer_runtime = runtime;
    // A raw pointer: the writer takes ownership of the thread just below, which keeps it valid for
    // the writer's life.
    writer_runtime.blocking = thread.get();
    writer.reset(new SqlitePool(std::move(writer_runtime), options, one));
    writer->own_thread_ = std::move(thread);
  }
  // The runtime and options are moved only now, after the writer has taken its copies.
  std::shared_ptr<SqlitePool> pool(new SqlitePool(std::move(runtime), std::move(options), settings));
  if (writer) writer->writes_ = pool->writes_;
  pool->keeper_ = std::move(keeper);
  // The outer pool connects first, so a file that is to be created exists before the writer opens
  // it.
  auto first = co_await pool->open_first();
  if (!first) co_return unexpected(std::move(first).error());
  if (writer) {
    auto opened = co_await writer->open_first();
    if (!opened) {
      pool->close();
      co_return unexpected(std::move(opened).error());
    }
    // Attached only once it has opened, so a failed writer is never reachable through the pool.
    pool->writer_ = std::move(writer);
  }
  co_return pool;
}

Awaitable<Result<ResultSet, SqlError>> SqlitePool::query(std::string_view sql, Params params) {
  if (writer_ && !starts_as_read(sql)) return writer_->query(sql, std::move(params));
  return Pool::query(sql, std::move(params));
}

Awaitable<std::vector<BatchOutcome>> SqlitePool::write_batch(std::vector<BatchStatement> statements) {
  // Read before the statements are moved away below.
  const bool counts = std::any_of(statements.begin(), statements.end(),
                                  [](const BatchStatement& statement) { return statement.counts_as_write; });
  // The queue receives a shared pointer to this pool, which owns the queue and so must outlive the
  // queued batch.
  auto writing = writer_ ? writer_->write_batch(std::move(statements))
                         : write_queue_->write(shared_from_this(), std::move(statements));
  std::vector<BatchOutcome> outcomes = co_await std::move(writing);
  if (counts) note_write();
  co_return outcomes;
}

Awaitable<std::vector<BatchOutcome>> SqlitePool::write_planned(SqliteBatchPlan plan) {
  if (writer_) {
    // The cast holds because open() assigns only a SqlitePool to writer_.
    auto writing = static_cast<SqlitePool&>(*writer_).write_planned(std::move(plan));
    co_return co_await std::move(writing);
  }
  auto writing = write_queue_->write_planned(shared_from_this(), std::move(plan));
  SqliteWriteQueue::PlannedOutcome written = co_await std::move(writing);
  // The statements exist only after the plan has run, so the queue reports whether any counts as a
  // write.
  if (written.counts_as_write) note_write();
  co_return std::move(written.outcomes);
}

Awaitable<Result<std::shared_ptr<SqlitePool>, SqlError>> SqlitePool::connect(PoolRuntime runtime, std::string_view url,
                                                                             PoolSettings settings) {
  // Parsing copies what it needs into the options, so `url` is not used after this line, and a bad
  // URL fails before anything is opened.
  auto options = parse_sqlite_url(url);
  if (!options) co_return unexpected(std::move(options).error());
  co_return co_await open(std::move(runtime), std::move(options).value(), settings);
}

}  // namespace wexo::sql
