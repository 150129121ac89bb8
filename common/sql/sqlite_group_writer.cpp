#include "common/sql/sqlite_group_writer.hpp"

#include <algorithm>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::sql {

namespace asio = boost::asio;

namespace {

using StatementOutcome = std::optional<Result<ResultSet, SqlError>>;

// Resumes a caller on its own executor. The caller's io context counts it as outstanding work
// until then, so a context run by `run()` does not return while the write is queued.
struct Completion {
  virtual ~Completion() = default;
  // Posts the resumption; the resumed side first waits for `posting`, which the writer holds
  // until it is out of post() (the context may go away as soon as the caller has ended).
  virtual void post(std::mutex& posting) = 0;
};

template <class Handler, class Home, class Work>
struct ResumeCaller final : Completion {
  ResumeCaller(Handler h, Home home, Work work)
      : handler(std::move(h)), home(std::move(home)), work(std::move(work)) {}
  void post(std::mutex& posting) override {
    asio::post(home, [&posting, work = std::move(work), handler = std::move(handler)]() mutable {
      { std::lock_guard writer_done(posting); }
      { auto released = std::move(work); }
      std::move(handler)();
    });
  }
  Handler handler;
  Home home;
  Work work;
};

template <class Handler>
std::unique_ptr<Completion> resume_caller(Handler handler) {
  auto home = asio::get_associated_executor(handler);
  auto work = asio::prefer(home, asio::execution::outstanding_work.tracked);
  return std::make_unique<ResumeCaller<Handler, decltype(home), decltype(work)>>(std::move(handler), std::move(home),
                                                                                  std::move(work));
}

SqlError closed_error() { return SqlError::make(ErrorKind::pool_closed, "the pool is closed"); }
SqlError full_error() {
  return SqlError::make(ErrorKind::pool_timed_out, "too many writes are waiting for the database");
}

}  // namespace

struct SqliteGroupWriter::Job {
  Job(std::vector<BatchStatement>& statements, bool grouped)
      : statements(statements), outcomes(statements.size()), grouped(grouped) {}

  std::vector<BatchStatement>& statements;
  std::vector<StatementOutcome> outcomes;
  // False: runs alone, outside any transaction of the writer's.
  bool grouped;
  std::unique_ptr<Completion> completion;
  std::mutex posting;

  bool may_run(std::size_t i) const {
    if (!statements[i].after_success) return true;
    return i > 0 && outcomes[i - 1] && outcomes[i - 1]->has_value();
  }
  void reset() { outcomes.assign(statements.size(), std::nullopt); }
  void fail(const SqlError& error) {
    for (auto& outcome : outcomes) outcome = Result<ResultSet, SqlError>(unexpected(error));
  }
  // A transaction that held the job's successful statements did not commit.
  void undo(const SqlError& error) {
    for (auto& outcome : outcomes) {
      if (outcome && outcome->has_value()) outcome = Result<ResultSet, SqlError>(unexpected(error));
    }
  }
  // Resumes the caller; the job may be gone once this returns.
  void finish() {
    std::unique_ptr<Completion> resuming = std::move(completion);
    std::lock_guard in_post(posting);
    resuming->post(posting);
    resuming.reset();
  }
};

namespace {

// Runs the job's statements inside the open transaction. False when one of them ended the
// transaction: its error stands, the job's statements before it were undone with it and report
// that error, and the ones after it run on their own.
bool run_statements(SqliteConnection& c, SqliteGroupWriter::Job& job) {
  for (std::size_t i = 0; i < job.statements.size(); ++i) {
    if (!job.may_run(i)) continue;
    job.outcomes[i] = c.query(job.statements[i].sql, job.statements[i].params);
    if (job.outcomes[i]->has_value() || c.in_transaction()) continue;
    const SqlError error = job.outcomes[i]->error();
    for (std::size_t j = 0; j < i; ++j) {
      if (job.outcomes[j] && job.outcomes[j]->has_value()) {
        job.outcomes[j] = Result<ResultSet, SqlError>(unexpected(error));
      }
    }
    for (std::size_t k = i + 1; k < job.statements.size(); ++k) {
      if (job.may_run(k)) job.outcomes[k] = c.query(job.statements[k].sql, job.statements[k].params);
    }
    return false;
  }
  return true;
}

}  // namespace

SqliteGroupWriter::SqliteGroupWriter(std::unique_ptr<SqliteConnection> connection, GroupWriterSettings settings)
    : connection_(std::move(connection)), settings_(settings) {
  settings_.queue_capacity = std::max<std::size_t>(settings_.queue_capacity, 1);
  settings_.max_group = std::max<std::size_t>(settings_.max_group, 1);
  thread_ = std::thread([this] { run(); });
}

SqliteGroupWriter::~SqliteGroupWriter() { close(); }

void SqliteGroupWriter::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::size_t SqliteGroupWriter::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::uint64_t SqliteGroupWriter::commits() const { return commits_.load(); }

Awaitable<void> SqliteGroupWriter::submit(Job& job) {
  // No cancellation handler: the job, which lives in the caller's frame, always completes first.
  auto start = [this, &job](auto handler) {
    job.completion = resume_caller(std::move(handler));
    std::optional<SqlError> refused;
    {
      std::lock_guard lock(mutex_);
      if (closing_) {
        refused = closed_error();
      } else if (queue_.size() >= settings_.queue_capacity) {
        refused = full_error();
      } else {
        queue_.push_back(&job);
      }
    }
    if (refused) {
      job.fail(*refused);
      job.finish();
      return;
    }
    wake_.notify_one();
  };
  auto queued = asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
  co_await std::move(queued);
}

Awaitable<Result<ResultSet, SqlError>> SqliteGroupWriter::query(std::string_view sql, Params params) {
  std::vector<BatchStatement> statements;
  statements.push_back({sql, std::move(params)});
  Job job(statements, starts_as_row_write(sql));
  auto submitting = submit(job);
  co_await std::move(submitting);
  co_return std::move(*job.outcomes[0]);
}

Awaitable<std::vector<BatchOutcome>> SqliteGroupWriter::write_batch(std::vector<BatchStatement> statements) {
  using Outcome = Result<std::int64_t, SqlError>;
  std::vector<BatchOutcome> outcomes(statements.size());
  if (statements.empty()) co_return outcomes;
  Job job(statements, true);
  auto submitting = submit(job);
  co_await std::move(submitting);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!job.outcomes[i]) continue;
    outcomes[i] = *job.outcomes[i] ? Outcome(job.outcomes[i]->value().rows_affected())
                                   : Outcome(unexpected(std::move(*job.outcomes[i]).error()));
  }
  co_return outcomes;
}

void SqliteGroupWriter::run() {
  for (;;) {
    Job* alone = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) break;  // closing, and every queued write is done
      if (!queue_.front()->grouped) {
        alone = queue_.front();
        queue_.pop_front();
      }
    }
    if (alone) {
      alone->outcomes[0] = connection_->query(alone->statements[0].sql, alone->statements[0].params);
      // A statement that opened a transaction does not leave it to the next writes.
      if (connection_->in_transaction()) (void)connection_->execute_script("ROLLBACK");
      alone->finish();
      continue;
    }
    // The write lock is taken before the group is: writes arriving while it is awaited join.
    auto begun = connection_->execute_script("BEGIN IMMEDIATE");
    std::vector<Job*> group;
    {
      std::lock_guard lock(mutex_);
      while (!queue_.empty() && queue_.front()->grouped && group.size() < settings_.max_group) {
        group.push_back(queue_.front());
        queue_.pop_front();
      }
    }
    if (begun) {
      run_group(group);
    } else {
      for (Job* job : group) job->fail(begun.error());
    }
    for (Job* job : group) job->finish();
  }
  connection_.reset();
}

void SqliteGroupWriter::run_group(std::vector<Job*>& group) {
  std::size_t next = 0;
  bool begun = true;  // the first transaction was opened by run()
  while (next < group.size()) {
    if (!begun) {
      auto again = connection_->execute_script("BEGIN IMMEDIATE");
      if (!again) {
        for (; next < group.size(); ++next) group[next]->fail(again.error());
        return;
      }
    }
    begun = false;
    std::vector<Job*> held;
    bool ended = false;
    while (next < group.size() && !ended) {
      Job* job = group[next++];
      if (run_statements(*connection_, *job)) {
        held.push_back(job);
      } else {
        ended = true;
      }
    }
    if (ended) {
      // The writes before the one that ended the transaction were undone with it.
      for (Job* job : held) run_alone(*job);
      continue;
    }
    auto committed = connection_->execute_script("COMMIT");
    if (committed) {
      ++commits_;
      continue;
    }
    (void)connection_->execute_script("ROLLBACK");
    if (held.size() == 1) {
      held.front()->undo(committed.error());
    } else {
      // One write may have made the COMMIT fail for all: each gets the outcome it has alone.
      for (Job* job : held) run_alone(*job);
    }
  }
}

void SqliteGroupWriter::run_alone(Job& job) {
  job.reset();
  auto begun = connection_->execute_script("BEGIN IMMEDIATE");
  if (!begun) {
    job.fail(begun.error());
    return;
  }
  if (!run_statements(*connection_, job)) return;
  auto committed = connection_->execute_script("COMMIT");
  if (committed) {
    ++commits_;
    return;
  }
  (void)connection_->execute_script("ROLLBACK");
  job.undo(committed.error());
}

}  // namespace wexo::sql
