#pragma once
// PostgreSQL's binary wire formats for the types the SQL layer binds and reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::sql::pg {

// Type OIDs (pg_type.oid) of the built-in types in use.
enum Oid : unsigned {
  kUnspecified = 0,
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kUnknown = 705,
  kBoolArray = 1000,
  kInt2Array = 1005,
  kInt4Array = 1007,
  kTextArray = 1009,
  kVarcharArray = 1015,
  kInt8Array = 1016,
  kBpchar = 1042,
  kVarchar = 1043,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
  kUuid = 2950,
  kUuidArray = 2951,
  kJsonb = 3802,
};

// A readable name for an OID, for error messages ("oid 1234" for the others).
std::string type_name(unsigned oid);

void put_u16(std::string& out, std::uint16_t v);
void put_u32(std::string& out, std::uint32_t v);
void put_u64(std::string& out, std::uint64_t v);
std::uint16_t get_u16(const char* p);
std::uint32_t get_u32(const char* p);
std::uint64_t get_u64(const char* p);

// Microseconds between the Unix epoch and PostgreSQL's epoch (2000-01-01 UTC).
inline constexpr std::int64_t kEpochOffsetMicros = 946'684'800'000'000;

// A one-dimensional array of `element_oid` holding `items` (each already in binary form).
std::string encode_array(unsigned element_oid, const std::vector<std::string>& items);
// The items of a one-dimensional (or empty) array of `element_oid`; none when malformed, when it has
// several dimensions, another element type or a NULL item.
std::optional<std::vector<std::string_view>> decode_array(std::string_view bytes, unsigned element_oid);

// NUMERIC in binary form, written as decimal text ("-12.50", "NaN"); none when malformed.
std::optional<std::string> numeric_to_text(std::string_view bytes);

}  // namespace wexo::sql::pg
