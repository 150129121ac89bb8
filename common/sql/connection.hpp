#pragma once
// One open database connection, used by one thread at a time. Every call blocks: the pools run
// them on the blocking thread pool.

#include <string_view>

#include "common/result.hpp"
#include "common/sql/result_set.hpp"
#include "common/sql/sql_error.hpp"
#include "common/sql/statement.hpp"
#include "common/sql/value.hpp"

namespace wexo::sql {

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
  virtual bool healthy() = 0;
};

}  // namespace wexo::sql
