#include "common/sql/sqlite_checkpointer.hpp"

#include <sqlite3.h>

#include "common/sql/sqlite_connection.hpp"

namespace wexo::sql {

SqliteCheckpointer::SqliteCheckpointer(SqliteOptions options, async::BlockingPool& blocking)
    : options_(std::move(options)), blocking_(blocking) {
  // Its own connection is not watched (that would keep this object alive through itself), takes
  // no turn at the pool's write gate (a passive checkpoint takes no write lock) and creates nothing.
  options_.checkpointer.reset();
  options_.write_gate.reset();
  if (options_.mode == SqliteOpenMode::read_write_create) options_.mode = SqliteOpenMode::read_write;
  options_.statement_cache_capacity = 0;
}

SqliteCheckpointer::~SqliteCheckpointer() = default;

void SqliteCheckpointer::watch(sqlite3* db) { sqlite3_wal_hook(db, &SqliteCheckpointer::on_commit, this); }

int SqliteCheckpointer::on_commit(void* self, sqlite3*, const char*, int log_pages) {
  if (log_pages >= kCheckpointPages) static_cast<SqliteCheckpointer*>(self)->start();
  return SQLITE_OK;
}

void SqliteCheckpointer::start() {
  if (running_.exchange(true)) return;  // one at a time; the next long commit starts another
  blocking_.detach([self = shared_from_this()] {
    self->checkpoint();
    self->running_ = false;
  });
}

void SqliteCheckpointer::checkpoint() {
  std::lock_guard lock(mutex_);
  if (!connection_) {
    auto opened = SqliteConnection::open(options_);
    if (!opened) return;  // the next long commit tries again
    connection_ = std::move(opened).value();
  }
  // A busy log (another checkpointer, a reader on an old snapshot) copies what it can, like SQLite's own.
  (void)sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  ++runs_;
}

}  // namespace wexo::sql
