#pragma once
// Which PostgreSQL database a pool's connections reach. A database dropped and created again under
// the same name gets a new oid, and another server at the same address (a rebuilt container, a
// failover to a blank cluster) has another system identifier: a pool that went on with such a
// connection would serve an empty or foreign database as if it were its own. The pool's first
// connection records both; each later one is compared with it and refused when it differs.

#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/sql/sql_error.hpp"

namespace wexo::sql {

class PgConnection;

class PgDatabaseIdentity {
 public:
  // Records the database `connection` reached when it is the pool's first, else refuses it with
  // ErrorKind::replaced (logged) when it reached another database. A server whose identity cannot
  // be read (a role without access to the control data) is not compared. Safe from any thread.
  Result<void, SqlError> check(PgConnection& connection);
  // Whether a first connection was recorded: later connect failures happen under a running pool.
  bool opened() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> first_;  // empty text: not readable, not compared
};

}  // namespace wexo::sql
