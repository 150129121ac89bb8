#pragma once
// The write batches of a PostgreSQL pool, gathered while its lanes are busy: a batch that finds a
// lane free goes at once, in a transaction of its own; batches that came meanwhile go together
// next, in one transaction sent in one pipeline (one round trip and one commit for all of them).
// When that transaction fails, nothing of it is kept and each batch goes again alone (see
// Pool::write_batch), so one batch's failure never becomes another's.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/sql/pool.hpp"

namespace wexo::sql {

class PgPool;

class PgWriteQueue {
 public:
  // Groups running at once, each on a connection of its own. The server runs a group's statements
  // one after another on its backend, and that backend sits idle while the answers travel back and
  // are read: more lanes than the server has cores keep some group running meanwhile.
  static constexpr std::size_t kLanes = 4;
  // The lanes of a pool of `max_connections`: one connection at least stays for the reads.
  static constexpr std::size_t lanes_for(std::size_t max_connections) {
    return max_connections <= 2 ? 1 : std::min(kLanes, max_connections - 1);
  }
  // Batches in one group at most.
  static constexpr std::size_t kMaxGroup = 32;

  // Runs the batch as Pool::write_batch describes. A caller that goes away before its batch ran
  // leaves it queued: it still runs, and its texts must stay alive until then.
  Awaitable<std::vector<BatchOutcome>> write(std::shared_ptr<PgPool> pool, std::vector<BatchStatement> statements);

 private:
  struct Job;
  // Runs the oldest queued batches (at most kMaxGroup) together; true when more are queued (the
  // caller then runs them too, keeping its lane), false when it gave its lane back.
  Awaitable<bool> run_group(std::shared_ptr<PgPool> pool);
  // Runs groups until none is left.
  Awaitable<void> drain(std::shared_ptr<PgPool> pool);

  std::mutex mutex_;
  std::deque<std::shared_ptr<Job>> queued_;
  std::size_t lanes_busy_ = 0;
};

}  // namespace wexo::sql
