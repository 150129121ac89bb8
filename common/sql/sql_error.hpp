#pragma once
// The one error type of the SQL layer, with the classification callers map to their own errors.

#include <string>
#include <string_view>

namespace wexo::sql {

enum class ErrorKind {
  configuration,   // the URL or an option was refused before any connection was tried
  connect,         // a connection could not be opened (unreachable, refused login, missing file)
  pool_timed_out,  // no connection became available within the acquire timeout
  pool_closed,     // the pool was closed while the caller waited
  statement,       // the database engine reported an error for a statement
  connection,      // the connection broke or misbehaved while running a statement
  decode,          // a column is missing or its value does not fit the field it is read into
  row_not_found,   // a statement expected to return a row returned none
  usage,           // the statement or its parameters were used wrongly (parameter count, list binds)
  replaced,        // a new connection reached another database than the pool's first one did
};

// What a statement error means to a caller: a duplicate, a missing reference, or anything else.
enum class ErrorClass { conflict, invalid, database };

// The constraint a database-reported error names, when it names one.
enum class Constraint { none, unique, foreign_key, check, not_null };

// SQLITE_FULL and SQLITE_READONLY_DBMOVED as SqlError::code holds them.
inline constexpr std::string_view kSqliteFullCode = "13";
inline constexpr std::string_view kSqliteDatabaseMovedCode = "1032";

struct SqlError {
  ErrorKind kind = ErrorKind::statement;
  // The driver's message. Never holds a connection URL or a password.
  std::string message;
  // SQLSTATE (PostgreSQL) or the extended result code as decimal text (SQLite); empty when none.
  std::string code;
  Constraint constraint = Constraint::none;

  static SqlError make(ErrorKind kind, std::string message, std::string code = {},
                       Constraint constraint = Constraint::none) {
    return SqlError{kind, std::move(message), std::move(code), constraint};
  }

  // Unique and primary-key violations are conflicts, foreign-key violations are invalid
  // references; everything else (check and not-null violations included) is a database error.
  ErrorClass classify() const;

  // The store ran out of room: SQLite's SQLITE_FULL, PostgreSQL's disk_full (SQLSTATE 53100).
  bool storage_full() const;
  // The SQLite database file was removed or replaced since the connection opened it
  // (SQLITE_READONLY_DBMOVED).
  bool database_moved() const;
  // The database could not be reached or went away, whatever the statement: no connection could be
  // opened, one broke, the pool timed out or closed, or PostgreSQL reported a connection exception
  // (SQLSTATE class 08), a shutdown (57P01, 57P02, 57P03), or too few resources (class 53 but a full
  // disk, which storage_full names).
  bool database_unavailable() const;

  // Debug form: the kind's name, then the message and code in parentheses when present,
  // for example `Statement("UNIQUE constraint failed: t.x", code: "2067")` or `PoolTimedOut`.
  std::string debug() const;
};

std::string_view error_kind_name(ErrorKind kind);

}  // namespace wexo::sql
