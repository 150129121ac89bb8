/*
 * Asks a connection which database it reached and compares the answer with the one kept from the
 * first check. The query runs before the mutex is taken, so a slow server does not hold up other
 * callers; the lock covers just the compare and the store.
 */
#include "common/sql/pg_database_identity.hpp"

#include <libpq-fe.h>

#include <fmt/format.h>

#include "common/sql/pg_connection.hpp"
#include "common/sql/storage_fault_log.hpp"

namespace wexo::sql {

namespace {

// "<system identifier>/<database oid>"; empty when the server does not tell.
std::string identity_of(PgConnection& connection) {
  auto read = connection.query(
      "SELECT (SELECT system_identifier::text FROM pg_control_system()) || '/' || oid::text AS identity "
      "FROM pg_database WHERE datname = current_database()",
      {});
  if (!read || read->empty()) return {};
  // In SQL, NULL on either side of || makes the whole text NULL, hence the inner optional; NULL
  // ends as empty text, like a failed query.
  auto identity = read->row(0).get<std::optional<std::string>>("identity");
  return identity && *identity ? **identity : std::string();
}

}  // namespace

Result<void, SqlError> PgDatabaseIdentity::check(PgConnection& connection) {
  std::string identity = identity_of(connection);
  std::lock_guard lock(mutex_);
  // An empty first identity is stored too: opened() turns true, and later connections pass
  // uncompared.
  if (!first_) {
    first_ = std::move(identity);
    return {};
  }
  if (first_->empty() || identity.empty() || identity == *first_) return {};
  const char* name = PQdb(connection.handle());
  SqlError error = SqlError::make(
      ErrorKind::replaced,
      fmt::format("the PostgreSQL database \"{}\" is not the one the Server opened at start: it was dropped and "
                  "created again, or its address now leads to another server",
                  name ? name : ""));
  log_database_replaced(error.message);
  return unexpected(std::move(error));
}

bool PgDatabaseIdentity::opened() const {
  std::lock_guard lock(mutex_);
  return first_.has_value();
}

}  // namespace wexo::sql
