#include "common/sql/sqlite_write_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/async/channel.hpp"
#include "common/sql/sqlite_batch.hpp"

namespace wexo::sql {

struct SqliteWriteQueue::Job {
  explicit Job(std::vector<BatchStatement> s) : statements(std::move(s)), outcomes(statements.size()) {}
  std::vector<BatchStatement> statements;
  std::vector<BatchOutcome> outcomes;
  async::Channel<bool> done{1};  // signalled once the outcomes are in
};

Awaitable<std::vector<BatchOutcome>> SqliteWriteQueue::write(std::shared_ptr<Pool> pool,
                                                             std::vector<BatchStatement> statements) {
  if (statements.empty()) co_return std::vector<BatchOutcome>();
  auto job = std::make_shared<Job>(std::move(statements));
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(job);
    start = !draining_;
    draining_ = true;
  }
  // The drain runs on a coroutine of its own: it serves every queued caller, so no caller's
  // cancellation may end it.
  if (start) boost::asio::co_spawn(pool->runtime().executor, drain(pool), boost::asio::detached);
  auto waiting = job->done.receive();
  (void)co_await std::move(waiting);
  co_return std::move(job->outcomes);
}

Awaitable<void> SqliteWriteQueue::drain(std::shared_ptr<Pool> pool) {
  for (;;) {
    std::vector<std::shared_ptr<Job>> group;
    {
      auto acquiring = pool->acquire();
      auto connection = co_await std::move(acquiring);
      {
        std::lock_guard lock(mutex_);
        while (!queued_.empty() && group.size() < kMaxGroup) {
          group.push_back(std::move(queued_.front()));
          queued_.pop_front();
        }
      }
      if (!connection) {
        for (auto& job : group) {
          for (auto& outcome : job->outcomes) outcome = Result<std::int64_t, SqlError>(unexpected(connection.error()));
        }
      } else {
        std::vector<SqliteBatch> batches;
        batches.reserve(group.size());
        for (auto& job : group) batches.push_back(SqliteBatch{&job->statements, &job->outcomes});
        auto running = connection->run([&batches](Connection& c) {
          run_sqlite_batches(c, batches);
          return true;
        });
        try {
          (void)co_await std::move(running);
        } catch (const std::exception& e) {
          // Whatever did not get its outcome fails; the queue goes on for the others.
          const SqlError error = SqlError::make(ErrorKind::usage, std::string("the write failed: ") + e.what());
          for (auto& job : group) {
            for (auto& outcome : job->outcomes) {
              if (!outcome) outcome = Result<std::int64_t, SqlError>(unexpected(error));
            }
          }
        }
      }
    }  // the connection goes back first: callers waiting for it go next in arrival order
    for (auto& job : group) (void)job->done.try_send(true);
    std::lock_guard lock(mutex_);
    if (queued_.empty()) {
      draining_ = false;
      co_return;
    }
  }
}

}  // namespace wexo::sql
