#pragma once
// A database that fails every later update of a trace span ("span updates refused"), as a broken
// one would: the statements that install the trigger, for the tests of what a failed span write
// leaves behind.

#include <span>

#include "common/sql/statement.hpp"

namespace wexo::testing {

// The statements to run on `dialect`, in order.
inline std::span<const sql::Statement> span_update_refusal(sql::Dialect dialect) {
  static constexpr sql::Statement kSqlite[] = {
      sql::Statement::both("CREATE TRIGGER refuse_span_updates BEFORE UPDATE ON trace_spans "
                           "BEGIN SELECT RAISE(ABORT, 'span updates refused'); END")};
  static constexpr sql::Statement kPostgres[] = {
      sql::Statement::both("CREATE FUNCTION refuse_span_updates() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$ BEGIN RAISE EXCEPTION 'span updates refused'; END $$"),
      sql::Statement::both("CREATE TRIGGER refuse_span_updates BEFORE UPDATE ON trace_spans "
                           "FOR EACH ROW EXECUTE FUNCTION refuse_span_updates()")};
  if (dialect == sql::Dialect::sqlite) return kSqlite;
  return kPostgres;
}

}  // namespace wexo::testing
