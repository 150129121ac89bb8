#pragma once
// How SQLite runs the statements of Pool::write_batch on a connection: one batch in a write
// transaction of its own, or several queued batches in one shared transaction (one commit for all
// of them) where each still ends exactly as it would have alone.

#include <functional>
#include <string_view>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"

namespace wexo::sql {

// A batch whose statements depend on a read (SqlitePool::write_planned): the read runs inside the
// batch's write transaction, on the connection its statements then run on, and `plan` turns what it
// found (its rows, or its error) into those statements. Each time the batch runs (again, when a
// shared transaction failed), so do the read and the plan; a failed BEGIN is the read's error.
// `plan` runs on the writer's thread and may outlive its caller (see SqliteWriteQueue::write): it
// owns what it uses. When it throws, the batch runs no statement.
struct SqliteBatchPlan {
  std::string_view sql;  // alive until the batch completes
  Params params;
  std::function<std::vector<BatchStatement>(Result<ResultSet, SqlError> found)> plan;
  // The read's values end with the wall clock's time now (a Param::timestamp after `params`), read
  // each time the read runs, inside its transaction: as the SQL's own current time would be.
  bool binds_time_now = false;
};

// One batch and where its outcomes go (one per statement, all none when it starts). A planned batch
// gets its statements, and an outcome each, from its plan.
struct SqliteBatch {
  std::vector<BatchStatement>* statements;
  std::vector<BatchOutcome>* outcomes;
  const SqliteBatchPlan* plan = nullptr;
};

// A planned batch's statements from what its read found (or the error that kept it from running),
// each with an outcome still to come.
void plan_sqlite_batch(const SqliteBatch& batch, Result<ResultSet, SqlError> found);

// Ends a batch that could not run with `error` as every statement's outcome (a planned batch's
// plan is first told of it, so that its answer says why).
void fail_sqlite_batch(const SqliteBatch& batch, const SqlError& error);

// Whether statement `i` of a batch runs, given the outcomes so far (see BatchStatement::after_success).
bool batch_statement_may_run(const std::vector<BatchStatement>& statements, const std::vector<BatchOutcome>& outcomes,
                             std::size_t i);

// Runs one batch inside a write transaction of its own (see Pool::write_batch).
void run_sqlite_batch(Connection& c, const SqliteBatch& batch);

// Runs the batches in order inside one write transaction. A failed statement is undone by itself
// and changes nothing for the other batches. When the shared transaction fails as a whole (an error
// that ends it, or COMMIT), nothing of it is kept and each batch runs again in a transaction of its
// own, so one batch's failure never becomes another's; a failed BEGIN is every batch's error.
void run_sqlite_batches(Connection& c, const std::vector<SqliteBatch>& batches);

}  // namespace wexo::sql
