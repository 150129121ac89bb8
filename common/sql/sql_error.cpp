/*
 * Sorts SQL errors by kind, constraint and engine code, and renders them as text. The code tests
 * compare strings from two engines in one field, relying on their different lengths.
 */
#include "common/sql/sql_error.hpp"

#include "common/debug_text.hpp"

namespace wexo::sql {

ErrorClass SqlError::classify() const {
  // The constraint counts only for statement errors; a decode error stays database even if one is
  // set.
  if (kind != ErrorKind::statement) return ErrorClass::database;
  switch (constraint) {
    case Constraint::unique: return ErrorClass::conflict;
    case Constraint::foreign_key: return ErrorClass::invalid;
    default: return ErrorClass::database;
  }
}

// The codes as SqlError carries them: SQLite's extended result codes in decimal, PostgreSQL's
// SQLSTATE (always five characters, so the two never meet).
bool SqlError::storage_full() const { return code == kSqliteFullCode || code == "53100"; }
bool SqlError::database_moved() const { return code == kSqliteDatabaseMovedCode; }

bool SqlError::database_unavailable() const {
  switch (kind) {
    case ErrorKind::connect:
    case ErrorKind::connection:
    case ErrorKind::pool_timed_out:
    case ErrorKind::pool_closed: return true;
    case ErrorKind::statement: break;
    default: return false;
  }
  // SQLSTATE is five characters; SQLite's decimal codes are shorter.
  if (code.size() != 5 || storage_full()) return false;
  const std::string_view sqlstate = code;
  return sqlstate.starts_with("08") || sqlstate.starts_with("53") || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::configuration: return "Configuration";
    case ErrorKind::connect: return "Connect";
    case ErrorKind::pool_timed_out: return "PoolTimedOut";
    case ErrorKind::pool_closed: return "PoolClosed";
    case ErrorKind::statement: return "Statement";
    case ErrorKind::connection: return "Connection";
    case ErrorKind::decode: return "Decode";
    case ErrorKind::row_not_found: return "RowNotFound";
    case ErrorKind::usage: return "Usage";
    case ErrorKind::replaced: return "Replaced";
  }
  // Reached only by a value outside the enumerators; leaving out a default lets compilers warn
  // about an unhandled kind.
  return "Unknown";
}

std::string SqlError::debug() const {
  std::string out(error_kind_name(kind));
  // The bare name needs both parts empty; a code without a message still prints an empty quoted
  // message first.
  if (message.empty() && code.empty()) return out;
  out += '(';
  out += debug_quoted(message);
  if (!code.empty()) out += ", code: " + debug_quoted(code);
  out += ')';
  return out;
}

}  // namespace wexo::sql
