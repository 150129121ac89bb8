#include "common/sql/pg_write_queue.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/sql/pg_pool.hpp"
#include "common/sql/write_job.hpp"

namespace wexo::sql {

struct PgWriteQueue::Job : WriteJob {
  using WriteJob::WriteJob;
  bool finished = false;  // the outcomes are in (guarded by the queue's mutex)
};

Awaitable<std::vector<BatchOutcome>> PgWriteQueue::write(std::shared_ptr<PgPool> pool,
                                                         std::vector<BatchStatement> statements) {
  if (statements.empty()) co_return std::vector<BatchOutcome>();
  auto job = std::make_shared<Job>(std::move(statements));
  bool lead = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(job);
    lead = lanes_busy_ < lanes_for(pool->settings().max_connections);
    if (lead) ++lanes_busy_;
  }
  if (!lead) {
    // Every lane is busy: one of them takes this batch with its next group.
    auto waiting = job->done.receive();
    (void)co_await std::move(waiting);
    co_return std::move(job->outcomes);
  }
  // A free lane: this caller runs groups on it until its own batch is done, and leaves whatever
  // queued after to a drain of its own, which no caller's cancellation can end.
  bool more = true;
  try {
    for (;;) {
      auto running = run_group(pool);
      more = co_await std::move(running);
      std::lock_guard lock(mutex_);
      if (job->finished || !more) break;
    }
  } catch (...) {
    boost::asio::co_spawn(pool->runtime().executor, drain(pool), boost::asio::detached);
    throw;
  }
  if (more) boost::asio::co_spawn(pool->runtime().executor, drain(pool), boost::asio::detached);
  bool finished = false;
  {
    std::lock_guard lock(mutex_);
    finished = job->finished;
  }
  if (!finished) {
    // Another lane took it with its group.
    auto waiting = job->done.receive();
    (void)co_await std::move(waiting);
  }
  co_return std::move(job->outcomes);
}

Awaitable<bool> PgWriteQueue::run_group(std::shared_ptr<PgPool> pool) {
  std::vector<std::shared_ptr<Job>> group;
  {
    std::lock_guard lock(mutex_);
    while (!queued_.empty() && group.size() < kMaxGroup) {
      group.push_back(std::move(queued_.front()));
      queued_.pop_front();
    }
    if (group.empty()) {
      --lanes_busy_;
      co_return false;
    }
  }
  std::size_t started = 0;  // the jobs that began to run; the others may go back to the queue
  try {
    bool alone = group.size() == 1;
    if (!alone) {
      std::vector<PipelinedStatement> pipelined;
      for (const auto& job : group) {
        for (const BatchStatement& statement : job->statements) pipelined.push_back({statement.sql, &statement.params});
      }
      started = group.size();
      auto trying = pool->write_together(pipelined);
      auto tried = co_await std::move(trying);
      if (tried) {
        std::size_t next = 0;
        for (auto& job : group) {
          for (auto& outcome : job->outcomes) outcome.emplace((*tried)[next++]);
        }
      } else if (tried.error().maybe_committed) {
        // The connection broke before the answer came: nobody can say what was stored.
        for (auto& job : group) {
          for (auto& outcome : job->outcomes) outcome.emplace(unexpected(tried.error().error));
        }
      } else {
        alone = true;
      }
    }
    if (alone) {
      // Nothing of the group was kept: each batch goes on its own, in order.
      for (std::size_t i = 0; i < group.size(); ++i) {
        started = std::max(started, i + 1);
        auto writing = pool->write_alone(std::move(group[i]->statements));
        group[i]->outcomes = co_await std::move(writing);
      }
    }
  } catch (...) {
    // A cancellation of the caller running the group: the batches that had not begun go back to
    // the front of the queue, in order, for the drain that takes over; the others end failed.
    const SqlError error = SqlError::make(ErrorKind::usage, "the write was abandoned");
    std::lock_guard lock(mutex_);
    for (std::size_t i = group.size(); i > started; --i) queued_.push_front(std::move(group[i - 1]));
    for (std::size_t i = 0; i < std::min(started, group.size()); ++i) {
      for (auto& outcome : group[i]->outcomes) {
        if (!outcome) outcome.emplace(unexpected(error));
      }
      group[i]->finished = true;
      (void)group[i]->done.try_send(true);
    }
    throw;
  }
  std::lock_guard lock(mutex_);
  for (auto& job : group) {
    job->finished = true;
    (void)job->done.try_send(true);
  }
  if (queued_.empty()) {
    --lanes_busy_;
    co_return false;
  }
  co_return true;
}

Awaitable<void> PgWriteQueue::drain(std::shared_ptr<PgPool> pool) {
  for (;;) {
    auto running = run_group(pool);
    if (!co_await std::move(running)) co_return;
  }
}

}  // namespace wexo::sql
