#include "common/sql/sqlite_write_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <optional>

#include "common/sql/sqlite_batch.hpp"
#include "common/sql/write_job.hpp"

namespace wexo::sql {

struct SqliteWriteQueue::Job : WriteJob {
  using WriteJob::WriteJob;
  std::optional<SqliteBatchPlan> plan;
  SqliteBatch batch() { return SqliteBatch{&statements, &outcomes, plan ? &*plan : nullptr}; }
};

Awaitable<std::vector<BatchOutcome>> SqliteWriteQueue::write(std::shared_ptr<Pool> pool,
                                                             std::vector<BatchStatement> statements) {
  if (statements.empty()) co_return std::vector<BatchOutcome>();
  auto job = std::make_shared<Job>(std::move(statements));
  auto running = run(std::move(pool), job);
  co_await std::move(running);
  co_return std::move(job->outcomes);
}

Awaitable<SqliteWriteQueue::PlannedOutcome> SqliteWriteQueue::write_planned(std::shared_ptr<Pool> pool,
                                                                            SqliteBatchPlan plan) {
  auto job = std::make_shared<Job>(std::vector<BatchStatement>());
  job->plan = std::move(plan);
  auto running = run(std::move(pool), job);
  co_await std::move(running);
  const bool counts = std::any_of(job->statements.begin(), job->statements.end(),
                                  [](const BatchStatement& statement) { return statement.counts_as_write; });
  co_return PlannedOutcome{std::move(job->outcomes), counts};
}

Awaitable<void> SqliteWriteQueue::run(std::shared_ptr<Pool> pool, std::shared_ptr<Job> job) {
  bool lead = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(job);
    lead = !draining_;
    draining_ = true;
  }
  if (!lead) {
    // A drain is running: it takes this batch with the next group.
    auto waiting = job->done.receive();
    (void)co_await std::move(waiting);
    co_return;
  }
  // The queue was empty, so this batch is first in the group this caller runs itself: an idle
  // writer costs a lone batch no more than its own trip. Whatever queued meanwhile is left to a
  // drain of its own, which no caller's cancellation can end.
  bool more = false;
  try {
    auto running = run_group(pool, false);
    more = co_await std::move(running);
  } catch (...) {
    boost::asio::co_spawn(pool->runtime().executor, drain(pool), boost::asio::detached);
    throw;
  }
  if (more) boost::asio::co_spawn(pool->runtime().executor, drain(pool), boost::asio::detached);
}

std::vector<std::shared_ptr<SqliteWriteQueue::Job>> SqliteWriteQueue::take_group() {
  std::vector<std::shared_ptr<Job>> group;
  std::lock_guard lock(mutex_);
  while (!queued_.empty() && group.size() < kMaxGroup) {
    group.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
  return group;
}

void SqliteWriteQueue::run_taken_group(Connection& c, std::vector<std::shared_ptr<Job>>& group) {
  std::vector<SqliteBatch> batches;
  batches.reserve(group.size());
  for (auto& job : group) batches.push_back(job->batch());
  try {
    run_sqlite_batches(c, batches);
  } catch (const std::exception& e) {
    // Whatever did not get its outcome fails; the queue goes on for the others.
    const SqlError error = SqlError::make(ErrorKind::usage, std::string("the write failed: ") + e.what());
    for (const SqliteBatch& batch : batches) {
      for (auto& outcome : *batch.outcomes) {
        if (!outcome) outcome = Result<std::int64_t, SqlError>(unexpected(error));
      }
    }
  }
}

bool SqliteWriteQueue::queue_empty() {
  std::lock_guard lock(mutex_);
  return queued_.empty();
}

bool SqliteWriteQueue::settle_or_stop() {
  std::lock_guard lock(mutex_);
  if (queued_.empty()) {
    draining_ = false;
    return false;
  }
  return true;
}

Awaitable<bool> SqliteWriteQueue::run_group(std::shared_ptr<Pool> pool, bool keep_going) {
  std::vector<std::shared_ptr<Job>> group;
  bool more = false;
  try {
    auto acquiring = pool->acquire();
    auto connection = co_await std::move(acquiring);
    group = take_group();
    if (!connection) {
      for (auto& job : group) fail_sqlite_batch(job->batch(), connection.error());
    } else if (!keep_going) {
      auto running = connection->run([&group](Connection& c) {
        run_taken_group(c, group);
        return true;
      });
      (void)co_await std::move(running);
    } else {
      // A drain stays on the writer's thread from one group to the next, each group's callers
      // told as soon as it is committed: going back to an io thread between groups left the
      // writer idle for as long as that thread took to come round. The connection goes back
      // when the queue is empty, or when another caller waits for it (it then gets its turn).
      // The last group's callers are told from the io thread, once this job is done: told here,
      // the last of them could end the io context before the job has posted its completion there.
      auto running = connection->run([this, &group, &pool](Connection& c) {
        for (;;) {
          run_taken_group(c, group);
          if (queue_empty()) {
            // The queue is marked idle only once the connection is back (below): marked here, a
            // batch coming meanwhile would run its own group and wait for the connection still
            // leased to this drain.
            return false;
          }
          for (auto& job : group) (void)job->done.try_send(true);
          group.clear();
          if (pool->status().waiting > 0) return true;
          group = take_group();
        }
      });
      more = co_await std::move(running);
    }
  } catch (...) {
    // Only a cancellation of the caller running the group gets here, before the group ran: it goes
    // back to the front of the queue, in order, for the drain that takes over.
    std::lock_guard lock(mutex_);
    for (auto it = group.rbegin(); it != group.rend(); ++it) queued_.push_front(std::move(*it));
    throw;
  }
  if (keep_going && group.empty()) co_return more;
  // The connection went back first: callers waiting for it go next in arrival order.
  for (auto& job : group) (void)job->done.try_send(true);
  co_return settle_or_stop();
}

Awaitable<void> SqliteWriteQueue::drain(std::shared_ptr<Pool> pool) {
  for (;;) {
    auto running = run_group(pool, true);
    if (!co_await std::move(running)) co_return;
  }
}

}  // namespace wexo::sql
