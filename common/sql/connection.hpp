#pragma once
// One open database connection, used by one thread at a time. Every call blocks: the pools run
// them on the blocking thread pool, except where the driver offers the form that never waits
// (query_async).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/result_set.hpp"
#include "common/sql/sql_error.hpp"
#include "common/sql/statement.hpp"
#include "common/sql/value.hpp"

namespace wexo::sql {

// One statement of Connection::transaction_async.
struct PipelinedStatement {
  std::string_view sql;
  const Params* params = nullptr;
};

// Why a transaction of Connection::transaction_async did not commit.
struct PipelineFailure {
  SqlError error;
  // The connection broke before the answer came and no statement had failed: the transaction may
  // have committed all the same.
  bool maybe_committed = false;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;

  // Runs one statement with `$n` placeholders and returns all its rows.
  virtual Result<ResultSet, SqlError> query(std::string_view sql, const Params& params) = 0;
  // Runs a script of statements separated by semicolons, without parameters (schema changes,
  // transaction control).
  virtual Result<void, SqlError> execute_script(std::string_view sql) = 0;
  // True while a transaction is open on the connection.
  virtual bool in_transaction() const = 0;
  // A cheap check before the connection is handed out again: false when it can no longer be used.
  // The pool hands out only connections it gave back outside a transaction, so the rollback is a
  // fallback; otherwise the check does not wait (no lock, no round trip).
  virtual bool healthy() = 0;

  // True when query_async serves statements: the driver sends them and waits for the answer on the
  // calling coroutine's executor, without blocking a thread.
  virtual bool queries_async() const { return false; }
  virtual boost::asio::awaitable<Result<ResultSet, SqlError>> query_async(std::string_view sql, const Params& params);

  // True when transaction_async serves: the driver sends a whole transaction at once and reads all
  // its answers after (one round trip), on the calling coroutine's executor.
  virtual bool pipelines_transactions() const { return false; }
  // Runs the statements in order inside one transaction (BEGIN, the statements, COMMIT): the rows
  // each one changed once it committed; else nothing of it is kept (unless the failure says it may
  // have committed) and the failure holds the first error.
  virtual boost::asio::awaitable<Result<std::vector<std::int64_t>, PipelineFailure>> transaction_async(
      const std::vector<PipelinedStatement>& statements);
};

}  // namespace wexo::sql
