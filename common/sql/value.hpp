#pragma once
// Values crossing the driver boundary: bound parameters and raw result cells.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/statement.hpp"
#include "common/time/timestamp.hpp"

namespace wexo::sql {

// Text as the store keeps it: each NUL character replaced by U+FFFD. PostgreSQL can hold no NUL in
// TEXT, nor the escape \u0000 in JSONB, so neither dialect stores one and both keep the same text;
// every other character stays as it is.
std::string text_without_nul(std::string text);
// JSON text with each \u0000 escape written \ufffd instead (an escaped backslash before "u0000" is
// no such escape). The JSON text keeps its length, and every other value in it is unchanged.
std::string json_text_without_nul(std::string json_text);

// One bound value. `type` names the SQL type even when the value is null, so PostgreSQL can type
// the parameter. Text, JSON and text lists are bound without NUL (text_without_nul).
struct Param {
  enum class Type : std::uint8_t {
    untyped_null,  // a bare NULL; PostgreSQL infers its type from the statement
    boolean,       // SQLite 0/1, PostgreSQL BOOLEAN
    int32,         // PostgreSQL INTEGER
    int64,         // PostgreSQL BIGINT
    float64,       // PostgreSQL DOUBLE PRECISION
    text,          // PostgreSQL TEXT (cast where another type is meant: `$1::uuid`)
    bytes,         // BLOB / BYTEA
    uuid,          // 16-byte BLOB / UUID; `data` holds the 16 bytes
    timestamp,     // SQLite text `%Y-%m-%dT%H:%M:%fZ` (milliseconds), PostgreSQL TIMESTAMPTZ (microseconds)
    json,          // SQLite JSON text, PostgreSQL JSONB; `data` holds the JSON text
    uuid_list,     // PostgreSQL UUID[]; `list` holds 16-byte items. Refused by SQLite.
    text_list,     // SQLite JSON array text, PostgreSQL TEXT[]
  };

  Type type = Type::untyped_null;
  bool null = true;
  std::int64_t integer = 0;  // boolean, int32, int64, timestamp (microseconds since the Unix epoch)
  double real = 0;
  std::string data;  // text, bytes, uuid, json
  std::vector<std::string> list;

  static Param null_of(Type type) { return Param{type, true}; }
  static Param boolean(bool v) { return Param{Type::boolean, false, v ? 1 : 0}; }
  static Param int32(std::int32_t v) { return Param{Type::int32, false, v}; }
  static Param int64(std::int64_t v) { return Param{Type::int64, false, v}; }
  static Param float64(double v) { return Param{Type::float64, false, 0, v}; }
  static Param text(std::string v) { return Param{Type::text, false, 0, 0, text_without_nul(std::move(v))}; }
  static Param bytes(std::string v) { return Param{Type::bytes, false, 0, 0, std::move(v)}; }
  static Param uuid_bytes(std::string sixteen) { return Param{Type::uuid, false, 0, 0, std::move(sixteen)}; }
  static Param timestamp(Timestamp t) { return Param{Type::timestamp, false, t.time_since_epoch().count()}; }
  static Param json_text(std::string v) { return Param{Type::json, false, 0, 0, json_text_without_nul(std::move(v))}; }
  static Param uuid_list(std::vector<std::string> items) {
    return Param{Type::uuid_list, false, 0, 0, {}, std::move(items)};
  }
  static Param text_list(std::vector<std::string> items) {
    for (std::string& item : items) item = text_without_nul(std::move(item));
    return Param{Type::text_list, false, 0, 0, {}, std::move(items)};
  }
};

using Params = std::vector<Param>;

// One raw value of a result row, as the driver gave it.
struct Cell {
  Dialect dialect = Dialect::sqlite;
  // SQLite: the storage class (SQLITE_INTEGER, ...). PostgreSQL: the column's type OID.
  int type = 0;
  bool null = true;
  std::int64_t integer = 0;  // SQLite INTEGER
  double real = 0;           // SQLite REAL
  std::string_view bytes;    // SQLite TEXT or BLOB; PostgreSQL: the value in binary format
};

// Reads the time forms SQLite columns hold as UTC: `YYYY-MM-DD[T ]HH:MM[:SS[.fraction]][Z|±HH|±HHMM|±HH:MM]`
// (`strftime('%Y-%m-%dT%H:%M:%fZ')`, RFC 3339, and CURRENT_TIMESTAMP's form without a zone, read as
// UTC); an offset is subtracted to give the UTC instant. The year has four digits, or five or six for
// the instants past 9999 that format_sqlite_time writes. False when malformed.
bool parse_sqlite_timestamp(std::string_view text, Timestamp& out);

}  // namespace wexo::sql
