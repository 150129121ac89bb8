#include "common/sql/sqlite_checkpointer.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "common/sql/sqlite_connection.hpp"
#include "common/sql/sqlite_write_gate.hpp"

namespace wexo::sql {

SqliteCheckpointer::SqliteCheckpointer(SqliteOptions options, async::BlockingPool& blocking)
    : options_(std::move(options)), write_gate_(options_.write_gate), blocking_(blocking) {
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
  auto* checkpointer = static_cast<SqliteCheckpointer*>(self);
  checkpointer->log_pages_ = log_pages;
  int copied = checkpointer->copied_.load();
  int asked = checkpointer->asked_.load();
  if (log_pages < copied || log_pages < asked) {
    // The log started over since the last checkpoint: nothing of it is copied yet.
    checkpointer->copied_ = 0;
    checkpointer->asked_ = 0;
    copied = 0;
    asked = 0;
  }
  if (log_pages >= kRestartPages) {
    // Past the limit every commit asks for the copy to the end (as SQLite's own checkpoints do),
    // so one that finds the log copied to its end lets the next write start it over.
    if (log_pages > copied) checkpointer->start(true);
  } else if (log_pages >= kCheckpointPages && log_pages > copied) {
    // Below it, a checkpoint starts once kPagesPerCheckpoint pages were written that none ran or
    // was asked for over, and each may be followed by one more for the commits that landed while
    // it ran (when writes pause, that one copies the log to its end and the next write starts it
    // over). Under steady writes a checkpoint for every commit would sync the log each time, only
    // to copy again the few pages that every commit rewrites.
    if (log_pages - std::max(copied, asked) >= kPagesPerCheckpoint) {
      checkpointer->asked_ = log_pages;
      checkpointer->followed_ = false;
      checkpointer->start(false);
    } else if (!checkpointer->followed_.exchange(true)) {
      checkpointer->start(false);
    }
  }
  return SQLITE_OK;
}

void SqliteCheckpointer::start(bool to_the_end) {
  if (to_the_end) to_the_end_wanted_ = true;
  again_ = true;
  if (running_.exchange(true)) return;  // one at a time: the one running starts the next
  run();
}

void SqliteCheckpointer::run() {
  blocking_.detach([self = shared_from_this()] {
    self->again_ = false;
    self->checkpoint(self->to_the_end_wanted_.exchange(false));
    self->running_ = false;
    // A commit while it ran asked for another, and found this one running. It runs now rather
    // than at the next commit: a chat request's second write follows its first within a
    // millisecond, so it always lands during the checkpoint that the first started. Copying it
    // at once lets the next request's write start the log over.
    if (self->again_ && !self->running_.exchange(true)) self->run();
  });
}

void SqliteCheckpointer::sync_file(int pointer_op) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection_->handle(), "main", pointer_op, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return;  // the checkpoint under the gate syncs it, as before
  }
  (void)file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

void SqliteCheckpointer::checkpoint(bool to_the_end) {
  std::lock_guard lock(mutex_);
  if (!connection_) {
    auto opened = SqliteConnection::open(options_);
    if (!opened) return;  // a later commit tries again
    connection_ = std::move(opened).value();
  }
  // A busy log (another checkpointer, a reader on an old snapshot) copies what it can, like SQLite's own.
  int log = 0;
  int copied = 0;
  const auto passive = [&] {
    if (sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
        SQLITE_OK) {
      copied = 0;
    }
  };
  passive();  // the bulk of it, while writes go on
  // A write may have started the log over since this copy to the end was asked for, or the log is
  // copied up to the last commit already: the copy was asked for by commits that the checkpoint
  // before this one copied to the end, and the next write starts the log over. (The length that
  // SQLite reports beside the copied pages is that of the log as this pass began.)
  const int last_commit = log_pages_.load();
  if (to_the_end && write_gate_ && last_commit >= kRestartPages && copied < last_commit) {
    // A checkpoint that stops short of the end syncs only the log, so the database file still holds
    // unsynced every page copied since the log last started over, and the one that reaches the end
    // syncs them all. Under the gate writers wait for that, so it happens here outside it: the
    // file's sync, then another pass for what was written meanwhile (which syncs the log up to
    // there), until little is left. Under the gate writers then wait only while the pages of the
    // last few commits are copied and synced, not for the disk to take the whole cycle's.
    for (int pass = 0;; ++pass) {
      sync_file(SQLITE_FCNTL_FILE_POINTER);
      if (pass == kPassesBeforeTheGate || log_pages_.load() - copied <= kPagesLeftForTheGate) break;
      passive();
    }
    // The log's frames written since the last pass, so that the pass under the gate syncs only
    // those of the commits that land from here to the gate.
    sync_file(SQLITE_FCNTL_JOURNAL_POINTER);
    // The few pages written meanwhile, with no writer adding more.
    const bool held = write_gate_->enter(options_.busy_timeout);
    passive();
    if (held) write_gate_->leave();
  }
  copied_ = copied;
  ++runs_;
}

}  // namespace wexo::sql
