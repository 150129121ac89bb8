#pragma once
// Reading raw cells of either dialect into plain C++ values. Each function refuses NULL; the
// optional forms are built on top (see sql_type.hpp). Errors are `ErrorKind::decode`.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sql/sql_error.hpp"
#include "common/sql/value.hpp"

namespace wexo::sql {

// The column's kind as a readable word ("TEXT", "UUID", "NULL", ...).
std::string cell_type_name(const Cell& cell);
SqlError decode_error(const Cell& cell, std::string_view expected);

Result<bool, SqlError> read_bool(const Cell& cell);               // SQLite 0/1 only, PostgreSQL BOOLEAN
Result<std::int64_t, SqlError> read_int64(const Cell& cell);      // any integer column, integral NUMERIC
Result<std::int32_t, SqlError> read_int32(const Cell& cell);      // as read_int64, within range
Result<double, SqlError> read_double(const Cell& cell);           // floats, integers, NUMERIC
Result<std::string, SqlError> read_text(const Cell& cell);        // TEXT-like columns; JSON as its text
Result<std::string, SqlError> read_bytes(const Cell& cell);       // BLOB / BYTEA
Result<std::string, SqlError> read_uuid_bytes(const Cell& cell);  // 16-byte BLOB / UUID
Result<Timestamp, SqlError> read_timestamp(const Cell& cell);     // SQLite text / TIMESTAMP(TZ)
Result<std::string, SqlError> read_json_text(const Cell& cell);   // SQLite TEXT / JSON / JSONB
Result<std::vector<std::string>, SqlError> read_uuid_bytes_list(const Cell& cell);  // PostgreSQL UUID[]
// PostgreSQL TEXT[] or VARCHAR[] (SQLite keeps lists of texts as JSON array text: sql_type.hpp).
Result<std::vector<std::string>, SqlError> read_pg_text_list(const Cell& cell);

}  // namespace wexo::sql
