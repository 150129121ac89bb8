#pragma once
// How SQLite runs the statements of Pool::write_batch on a connection: one batch in a write
// transaction of its own, or several queued batches in one shared transaction (one commit for all
// of them) where each still ends exactly as it would have alone.

#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"

namespace wexo::sql {

// One batch and where its outcomes go (one per statement, all none when it starts).
struct SqliteBatch {
  std::vector<BatchStatement>* statements;
  std::vector<BatchOutcome>* outcomes;
};

// Whether statement `i` of a batch runs, given the outcomes so far (see BatchStatement::after_success).
bool batch_statement_may_run(const std::vector<BatchStatement>& statements, const std::vector<BatchOutcome>& outcomes,
                             std::size_t i);

// Runs one batch inside a write transaction of its own (see Pool::write_batch).
void run_sqlite_batch(Connection& c, std::vector<BatchStatement>& statements, std::vector<BatchOutcome>& outcomes);

// Runs the batches in order inside one write transaction. A failed statement is undone by itself
// and changes nothing for the other batches. When the shared transaction fails as a whole (an error
// that ends it, or COMMIT), nothing of it is kept and each batch runs again in a transaction of its
// own, so one batch's failure never becomes another's; a failed BEGIN is every batch's error.
void run_sqlite_batches(Connection& c, const std::vector<SqliteBatch>& batches);

}  // namespace wexo::sql
