#include "common/sql/sqlite_batch.hpp"

#include <chrono>
#include <exception>
#include <utility>

namespace wexo::sql {

namespace {

using Outcome = Result<std::int64_t, SqlError>;

// Statement `i` of a batch run on `c` (a change check looks at the outcome before it instead).
Outcome run_statement(Connection& c, const std::vector<BatchStatement>& statements,
                      const std::vector<BatchOutcome>& outcomes, std::size_t i) {
  const BatchStatement& statement = statements[i];
  if (statement.fails_unless_changed) {
    if (i > 0 && outcomes[i - 1] && outcomes[i - 1]->has_value() && **outcomes[i - 1] > 0)
      return Outcome(std::int64_t{0});
    return Outcome(unexpected(SqlError::make(ErrorKind::statement, "the statement before changed no row")));
  }
  auto rows = c.query(statement.sql, statement.params);
  if (!rows) return Outcome(unexpected(std::move(rows).error()));
  return Outcome(rows->rows_affected());
}

// Runs each batch in a transaction of its own, from a clean start.
void run_each_alone(Connection& c, const std::vector<SqliteBatch>& batches) {
  for (const SqliteBatch& batch : batches) {
    for (auto& outcome : *batch.outcomes) outcome.reset();
    run_sqlite_batch(c, batch);
  }
}

// A planned batch's read (see SqliteBatchPlan::binds_time_now).
Result<ResultSet, SqlError> read_for_plan(Connection& c, const SqliteBatchPlan& plan) {
  if (!plan.binds_time_now) return c.query(plan.sql, plan.params);
  Params params = plan.params;
  params.push_back(
      Param::timestamp(std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now())));
  return c.query(plan.sql, params);
}

}  // namespace

void plan_sqlite_batch(const SqliteBatch& batch, Result<ResultSet, SqlError> found) {
  try {
    *batch.statements = batch.plan->plan(std::move(found));
  } catch (const std::exception&) {
    batch.statements->clear();
  }
  batch.outcomes->assign(batch.statements->size(), BatchOutcome());
}

void fail_sqlite_batch(const SqliteBatch& batch, const SqlError& error) {
  if (batch.plan) plan_sqlite_batch(batch, unexpected(error));
  for (auto& outcome : *batch.outcomes) outcome = Outcome(unexpected(error));
}

bool batch_statement_may_run(const std::vector<BatchStatement>& statements, const std::vector<BatchOutcome>& outcomes,
                             std::size_t i) {
  if (!statements[i].after_success) return true;
  return i > 0 && outcomes[i - 1] && outcomes[i - 1]->has_value();
}

void run_sqlite_batch(Connection& c, const SqliteBatch& batch) {
  std::vector<BatchStatement>& statements = *batch.statements;
  std::vector<BatchOutcome>& outcomes = *batch.outcomes;
  if (auto begun = c.execute_script("BEGIN IMMEDIATE"); !begun) {
    fail_sqlite_batch(batch, begun.error());
    return;
  }
  if (batch.plan) plan_sqlite_batch(batch, read_for_plan(c, *batch.plan));
  // The statements that succeeded inside the transaction: its failure undoes them.
  std::vector<std::size_t> held;
  auto undo_held = [&](const SqlError& error) {
    for (std::size_t j : held) outcomes[j] = Outcome(unexpected(error));
    held.clear();
  };
  // A read whose error ended the transaction leaves the planned statements to run on their own.
  bool in_transaction = c.in_transaction();
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (!batch_statement_may_run(statements, outcomes, i)) continue;
    Outcome ran = run_statement(c, statements, outcomes, i);
    if (ran) {
      outcomes[i].emplace(*ran);
      if (in_transaction) held.push_back(i);
      continue;
    }
    outcomes[i] = ran;
    if (in_transaction && !c.in_transaction()) {
      // The error ended the transaction; the statements after it run on their own.
      undo_held(ran.error());
      in_transaction = false;
    }
  }
  if (!in_transaction) return;
  if (auto committed = c.execute_script("COMMIT"); !committed) {
    (void)c.execute_script("ROLLBACK");
    undo_held(committed.error());
  }
}

void run_sqlite_batches(Connection& c, const std::vector<SqliteBatch>& batches) {
  if (batches.size() == 1) {
    run_sqlite_batch(c, batches.front());
    return;
  }
  if (auto begun = c.execute_script("BEGIN IMMEDIATE"); !begun) {
    for (const SqliteBatch& batch : batches) fail_sqlite_batch(batch, begun.error());
    return;
  }
  for (const SqliteBatch& batch : batches) {
    if (batch.plan) {
      auto found = read_for_plan(c, *batch.plan);
      if (!found && !c.in_transaction()) {
        // The read's error ended the shared transaction and undid every batch in it.
        run_each_alone(c, batches);
        return;
      }
      plan_sqlite_batch(batch, std::move(found));
    }
    std::vector<BatchStatement>& statements = *batch.statements;
    std::vector<BatchOutcome>& outcomes = *batch.outcomes;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (!batch_statement_may_run(statements, outcomes, i)) continue;
      Outcome ran = run_statement(c, statements, outcomes, i);
      if (ran) {
        outcomes[i].emplace(*ran);
        continue;
      }
      if (!c.in_transaction()) {
        // The error ended the shared transaction and undid every batch in it.
        run_each_alone(c, batches);
        return;
      }
      outcomes[i] = std::move(ran);
    }
  }
  if (auto committed = c.execute_script("COMMIT"); !committed) {
    if (c.in_transaction()) (void)c.execute_script("ROLLBACK");
    run_each_alone(c, batches);
  }
}

}  // namespace wexo::sql
