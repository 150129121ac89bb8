#pragma once
// The write batches of a SQLite pool's writer, queued while the writer is busy and then committed
// together: one trip to the blocking pool and one transaction for everything that queued meanwhile
// (see run_sqlite_batches for how each batch still ends as it would have alone). A batch that finds
// the queue idle is run at once by its own caller, in a transaction of its own, as before.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"
#include "common/sql/sqlite_batch.hpp"

namespace wexo::sql {

class SqliteWriteQueue {
 public:
  // Batches committed in one transaction at most: a larger group would hold SQLite's write lock
  // long enough to keep the pool's other writers (transactions on the readers' connections) waiting.
  static constexpr std::size_t kMaxGroup = 64;

  // Runs the batch on a connection of `pool` as Pool::write_batch describes. A caller that goes away
  // before its batch ran leaves it queued: it still runs, and its texts must stay alive until then.
  Awaitable<std::vector<BatchOutcome>> write(std::shared_ptr<Pool> pool, std::vector<BatchStatement> statements);

  // What a planned batch did: its plan's statements' outcomes, and whether any of those statements
  // counts as a write (BatchStatement::counts_as_write).
  struct PlannedOutcome {
    std::vector<BatchOutcome> outcomes;
    bool counts_as_write = false;
  };
  // The same for a batch whose statements its plan makes on the connection (SqliteBatchPlan).
  Awaitable<PlannedOutcome> write_planned(std::shared_ptr<Pool> pool, SqliteBatchPlan plan);

 private:
  struct Job;
  // Queues the job and waits until it ran (see write).
  Awaitable<void> run(std::shared_ptr<Pool> pool, std::shared_ptr<Job> job);
  // Runs the oldest queued batches (at most kMaxGroup) in one trip on a connection of `pool`; true
  // when more are queued (the caller then drains them), false when the queue is left empty and idle.
  // With `keep_going`, the same trip goes on with the next groups, each committed alone, until the
  // queue is empty or another caller waits for the connection. The queue (owned by the pool)
  // lives as long as `pool`.
  Awaitable<bool> run_group(std::shared_ptr<Pool> pool, bool keep_going);
  // Runs groups until none is left.
  Awaitable<void> drain(std::shared_ptr<Pool> pool);
  // The oldest queued batches, at most kMaxGroup, taken off the queue.
  std::vector<std::shared_ptr<Job>> take_group();
  // Runs the group's batches in one transaction on `c` (see run_sqlite_batches).
  static void run_taken_group(Connection& c, std::vector<std::shared_ptr<Job>>& group);
  // False, with the queue marked idle in the same step, when nothing is queued. Called only once
  // the connection has gone back to the pool: a batch that then finds the queue idle runs its own
  // group at once, and the connection is there for it.
  bool settle_or_stop();
  // True when nothing is queued; the queue stays as it is.
  bool queue_empty();

  std::mutex mutex_;
  std::deque<std::shared_ptr<Job>> queued_;
  bool draining_ = false;  // a drain is running: it takes whatever is queued
};

}  // namespace wexo::sql
