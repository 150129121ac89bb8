/*
 * Turns one result cell from SQLite or PostgreSQL into a C++ value. The cell's dialect decides how
 * its type code is understood: as a SQLite storage class, whose integers and reals arrive already
 * decoded, or as a PostgreSQL type OID, whose value is decoded here from binary bytes. Each reader
 * accepts the types it can represent and otherwise returns a decode error, NULL included. Some
 * readers build on others: 32-bit integers and the last attempt at doubles use the 64-bit reader,
 * and JSONB read as text uses the JSON reader.
 */
#include "common/sql/cell_decode.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/sql/pg_binary.hpp"

namespace wexo::sql {

// NULL is tested first, so a null cell is reported as such whatever its type code says.
std::string cell_type_name(const Cell& cell) {
  if (cell.null) return "NULL";
  if (cell.dialect == Dialect::postgres) return pg::type_name(static_cast<unsigned>(cell.type));
  switch (cell.type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Names types, not content: a SQLite text cell read as a boolean gives "expected a boolean, found
// TEXT".
SqlError decode_error(const Cell& cell, std::string_view expected) {
  return SqlError::make(ErrorKind::decode, fmt::format("expected {}, found {}", expected, cell_type_name(cell)));
}

namespace {

// The dialect has to be compared too, because both databases use the same type field for unrelated
// numberings.
bool is_pg(const Cell& cell, unsigned oid) {
  return cell.dialect == Dialect::postgres && static_cast<unsigned>(cell.type) == oid;
}
bool is_sqlite(const Cell& cell, int storage) { return cell.dialect == Dialect::sqlite && cell.type == storage; }

// Returns the bare failure, so each reader can return it whatever its value type is.
Unexpected<SqlError> fail(const Cell& cell, std::string_view expected) {
  return unexpected(decode_error(cell, expected));
}

// Goes through decimal text and accepts it only if from_chars uses it up: "42" gives 42, while
// "42.5" stops at the point and is refused. A number outside 64 bits and a failed conversion to
// text end in the same error.
Result<std::int64_t, SqlError> numeric_integer(const Cell& cell) {
  auto text = pg::numeric_to_text(cell.bytes);
  std::int64_t value = 0;
  if (text) {
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec == std::errc() && ptr == end) return value;
  }
  return fail(cell, "a 64-bit integer");
}

}  // namespace

Result<bool, SqlError> read_bool(const Cell& cell) {
  if (!cell.null && is_sqlite(cell, SQLITE_INTEGER)) {
    // SQLite has no boolean storage class, so booleans arrive as integers. Other numbers are
    // refused instead of counting as true.
    if (cell.integer == 0 || cell.integer == 1) return cell.integer == 1;
    return unexpected(SqlError::make(ErrorKind::decode, fmt::format("expected 0 or 1, found {}", cell.integer)));
  }
  if (!cell.null && is_pg(cell, pg::kBool) && cell.bytes.size() == 1) return cell.bytes[0] != 0;
  return fail(cell, "a boolean");
}

Result<std::int64_t, SqlError> read_int64(const Cell& cell) {
  if (cell.null) return fail(cell, "an integer");
  if (is_sqlite(cell, SQLITE_INTEGER)) return cell.integer;
  if (cell.dialect == Dialect::postgres) {
    const auto oid = static_cast<unsigned>(cell.type);
    // The width is checked before decoding because get_u64 receives only a pointer and cannot tell
    // how many bytes follow. The narrower types below do the same.
    if (oid == pg::kInt8 && cell.bytes.size() == 8) return static_cast<std::int64_t>(pg::get_u64(cell.bytes.data()));
    if ((oid == pg::kInt4 || oid == pg::kOid) && cell.bytes.size() == 4) {
      const std::uint32_t raw = pg::get_u32(cell.bytes.data());
      // OIDs are unsigned and int4 is signed: the bits FFFFFFFF give 4294967295 as an OID but -1
      // as an int4. The cast to int32_t before widening keeps the sign.
      return oid == pg::kOid ? static_cast<std::int64_t>(raw)
                             : static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
    }
    if (oid == pg::kInt2 && cell.bytes.size() == 2) {
      return static_cast<std::int64_t>(static_cast<std::int16_t>(pg::get_u16(cell.bytes.data())));
    }
    if (oid == pg::kNumeric) return numeric_integer(cell);
  }
  return fail(cell, "an integer");
}

Result<std::int32_t, SqlError> read_int32(const Cell& cell) {
  WEXO_TRY(const std::int64_t value, read_int64(cell));
  // Checked before narrowing, so 2147483648 is an error and does not wrap to a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return unexpected(SqlError::make(ErrorKind::decode, fmt::format("value {} does not fit a 32-bit integer", value)));
  }
  return static_cast<std::int32_t>(value);
}

Result<double, SqlError> read_double(const Cell& cell) {
  if (cell.null) return fail(cell, "a number");
  if (is_sqlite(cell, SQLITE_FLOAT)) return cell.real;
  // A double holds integers exactly only up to 2^53, so larger ones may be rounded:
  // 9007199254740993 becomes 9007199254740992.
  if (is_sqlite(cell, SQLITE_INTEGER)) return static_cast<double>(cell.integer);
  if (is_pg(cell, pg::kFloat8) && cell.bytes.size() == 8) {
    const std::uint64_t raw = pg::get_u64(cell.bytes.data());
    double value;
    // Copies the bit pattern, where a cast would convert the number: 3FF0000000000000 has to
    // become 1.0.
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
  if (is_pg(cell, pg::kFloat4) && cell.bytes.size() == 4) {
    const std::uint32_t raw = pg::get_u32(cell.bytes.data());
    float value;
    std::memcpy(&value, &raw, sizeof value);
    return static_cast<double>(value);
  }
  if (is_pg(cell, pg::kNumeric)) {
    auto text = pg::numeric_to_text(cell.bytes);
    if (text) {
      double value = 0;
      const char* end = text->data() + text->size();
      auto [ptr, ec] = std::from_chars(text->data(), end, value);
      // As for integers, the whole text must be used, and a value beyond the range of double is
      // refused.
      if (ec == std::errc() && ptr == end) return value;
    }
    return fail(cell, "a number");
  }
  if (cell.dialect == Dialect::postgres) {
    // NUMERIC has returned by now, so this serves the integer types and OIDs. A failure here is
    // dropped in favour of the message about a number.
    auto integer = read_int64(cell);
    if (integer) return static_cast<double>(*integer);
  }
  return fail(cell, "a number");
}

// Accepts textual types only; a number is not formatted into text.
Result<std::string, SqlError> read_text(const Cell& cell) {
  if (cell.null) return fail(cell, "text");
  if (is_sqlite(cell, SQLITE_TEXT)) return std::string(cell.bytes);
  if (cell.dialect == Dialect::postgres) {
    switch (static_cast<unsigned>(cell.type)) {
      case pg::kText:
      case pg::kVarchar:
      case pg::kBpchar:
      case pg::kName:
      case pg::kUnknown:
      case pg::kJson: return std::string(cell.bytes);
      // JSONB carries a version byte before its text, which read_json_text checks and removes.
      case pg::kJsonb: return read_json_text(cell);
      default: break;
    }
  }
  return fail(cell, "text");
}

Result<std::string, SqlError> read_bytes(const Cell& cell) {
  if (!cell.null && (is_sqlite(cell, SQLITE_BLOB) || is_pg(cell, pg::kBytea))) return std::string(cell.bytes);
  return fail(cell, "bytes");
}

Result<std::string, SqlError> read_uuid_bytes(const Cell& cell) {
  if (!cell.null && (is_sqlite(cell, SQLITE_BLOB) || is_pg(cell, pg::kUuid))) {
    // A cell of the right type but the wrong length gets its own message with the length found,
    // since naming the type would not explain the failure.
    if (cell.bytes.size() == 16) return std::string(cell.bytes);
    return unexpected(
        SqlError::make(ErrorKind::decode, fmt::format("expected a 16-byte UUID, found {} bytes", cell.bytes.size())));
  }
  return fail(cell, "a UUID");
}

Result<Timestamp, SqlError> read_timestamp(const Cell& cell) {
  if (!cell.null && is_sqlite(cell, SQLITE_TEXT)) {
    Timestamp value;
    if (parse_sqlite_timestamp(cell.bytes, value)) return value;
    return unexpected(SqlError::make(ErrorKind::decode, fmt::format("invalid timestamp text \"{}\"", cell.bytes)));
  }
  if (!cell.null && (is_pg(cell, pg::kTimestamptz) || is_pg(cell, pg::kTimestamp)) && cell.bytes.size() == 8) {
    const auto micros = static_cast<std::int64_t>(pg::get_u64(cell.bytes.data()));
    // Counted from 2000-01-01; the last years PostgreSQL takes (294248 to 294276) and both
    // infinities do not fit a Timestamp.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() - pg::kEpochOffsetMicros;
    // Tested before the addition, because signed overflow is undefined. Infinity is the largest
    // 64-bit value and so lies above the limit. Minus infinity is the smallest and would not
    // overflow, so without its own test it would pass as an ordinary time.
    if (micros > limit || micros == std::numeric_limits<std::int64_t>::min()) {
      return unexpected(SqlError::make(ErrorKind::decode, "timestamp out of the supported range"));
    }
    return Timestamp{std::chrono::microseconds{micros + pg::kEpochOffsetMicros}};
  }
  return fail(cell, "a timestamp");
}

Result<std::string, SqlError> read_json_text(const Cell& cell) {
  if (!cell.null && (is_sqlite(cell, SQLITE_TEXT) || is_pg(cell, pg::kJson))) return std::string(cell.bytes);
  if (!cell.null && is_pg(cell, pg::kJsonb)) {
    // The first byte is the format version and the rest is the JSON text: the bytes 01 7B 7D give
    // "{}". Testing for an empty cell first keeps the index valid.
    if (!cell.bytes.empty() && cell.bytes[0] == 1) return std::string(cell.bytes.substr(1));
    return unexpected(SqlError::make(ErrorKind::decode, "unsupported JSONB format version"));
  }
  return fail(cell, "JSON");
}

Result<std::vector<std::string>, SqlError> read_uuid_bytes_list(const Cell& cell) {
  // Only a PostgreSQL UUID array is accepted, so a SQLite cell always ends in the error below.
  if (!cell.null && is_pg(cell, pg::kUuidArray)) {
    auto items = pg::decode_array(cell.bytes, pg::kUuid);
    if (items) {
      std::vector<std::string> out;
      out.reserve(items->size());
      for (auto item : *items) {
        // One element of another length fails the whole list; no partial list is returned.
        if (item.size() != 16) return fail(cell, "a list of UUIDs");
        out.emplace_back(item);
      }
      return out;
    }
  }
  return fail(cell, "a list of UUIDs");
}

Result<std::vector<std::string>, SqlError> read_pg_text_list(const Cell& cell) {
  if (!cell.null && cell.dialect == Dialect::postgres) {
    auto items = pg::decode_array(cell.bytes, pg::kText);
    // decode_array is told which element type to expect, so a varchar array gets a second attempt
    // with its own.
    if (!items && is_pg(cell, pg::kVarcharArray)) items = pg::decode_array(cell.bytes, pg::kVarchar);
    // Decoding alone is not enough: the cell's own type must also be one of the two text arrays.
    if (items && (is_pg(cell, pg::kTextArray) || is_pg(cell, pg::kVarcharArray))) {
      return std::vector<std::string>(items->begin(), items->end());
    }
  }
  return fail(cell, "a list of texts");
}

}  // namespace wexo::sql
