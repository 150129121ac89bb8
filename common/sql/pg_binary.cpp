/*
 * Converts between C++ values and PostgreSQL's binary format, where integers travel most
 * significant byte first. The put functions append to the caller's string, the wider ones built
 * from the 16-bit one, and the get functions mirror them. The array and NUMERIC code reads and
 * writes its headers through these helpers. Both decoders compare sizes before they read and
 * answer nullopt for bytes they don't accept.
 */
#include "common/sql/pg_binary.hpp"

#include <fmt/format.h>

namespace wexo::sql::pg {

std::string type_name(unsigned oid) {
  switch (oid) {
    case kBool: return "BOOLEAN";
    case kBytea: return "BYTEA";
    case kName: return "NAME";
    case kInt8: return "BIGINT";
    case kInt2: return "SMALLINT";
    case kInt4: return "INTEGER";
    case kText: return "TEXT";
    case kOid: return "OID";
    case kJson: return "JSON";
    case kFloat4: return "REAL";
    case kFloat8: return "DOUBLE PRECISION";
    case kUnknown: return "UNKNOWN";
    case kBoolArray: return "BOOLEAN[]";
    case kInt2Array: return "SMALLINT[]";
    case kInt4Array: return "INTEGER[]";
    case kTextArray: return "TEXT[]";
    case kVarcharArray: return "VARCHAR[]";
    case kInt8Array: return "BIGINT[]";
    case kBpchar: return "CHAR";
    case kVarchar: return "VARCHAR";
    case kTimestamp: return "TIMESTAMP";
    case kTimestamptz: return "TIMESTAMPTZ";
    case kNumeric: return "NUMERIC";
    case kUuid: return "UUID";
    case kUuidArray: return "UUID[]";
    case kJsonb: return "JSONB";
    default: return fmt::format("oid {}", oid);
  }
}

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
  put_u16(out, static_cast<std::uint16_t>(v));
}
void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}
std::uint16_t get_u16(const char* p) {
  // Read as unsigned: where char is signed, a byte such as 0x80 would otherwise extend its sign
  // over the upper bits. There is no bounds check, so the caller must have two bytes at p.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}
std::uint32_t get_u32(const char* p) { return (static_cast<std::uint32_t>(get_u16(p)) << 16) | get_u16(p + 2); }
std::uint64_t get_u64(const char* p) { return (static_cast<std::uint64_t>(get_u32(p)) << 32) | get_u32(p + 4); }

std::string encode_array(unsigned element_oid, const std::vector<std::string>& items) {
  std::string out;
  put_u32(out, items.empty() ? 0 : 1);  // dimensions
  put_u32(out, 0);                      // no NULL items
  put_u32(out, element_oid);
  if (!items.empty()) {
    put_u32(out, static_cast<std::uint32_t>(items.size()));
    put_u32(out, 1);  // lower bound
    // Each item is its byte length followed by its bytes, so an empty item is a bare zero length.
    for (const auto& item : items) {
      put_u32(out, static_cast<std::uint32_t>(item.size()));
      out += item;
    }
  }
  return out;
}

std::optional<std::vector<std::string_view>> decode_array(std::string_view bytes, unsigned element_oid) {
  if (bytes.size() < 12) return std::nullopt;
  const std::uint32_t dims = get_u32(bytes.data());
  const std::uint32_t oid = get_u32(bytes.data() + 8);
  std::vector<std::string_view> items;
  // An empty array ends after the 12-byte header and is accepted whatever its element type.
  if (dims == 0) return items;
  if (dims != 1 || oid != element_oid || bytes.size() < 20) return std::nullopt;
  const std::uint32_t count = get_u32(bytes.data() + 12);
  std::size_t at = 20;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 4 > bytes.size()) return std::nullopt;
    // Signed because a NULL item is sent with length -1, which the next check refuses.
    const auto length = static_cast<std::int32_t>(get_u32(bytes.data() + at));
    at += 4;
    if (length < 0 || at + static_cast<std::size_t>(length) > bytes.size()) return std::nullopt;
    // The items are views into the input, so its buffer must outlive them.
    items.push_back(bytes.substr(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
  }
  if (at != bytes.size()) return std::nullopt;
  return items;
}

std::optional<std::string> numeric_to_text(std::string_view bytes) {
  if (bytes.size() < 8) return std::nullopt;
  const std::uint16_t ndigits = get_u16(bytes.data());
  const auto weight = static_cast<std::int16_t>(get_u16(bytes.data() + 2));
  const std::uint16_t sign = get_u16(bytes.data() + 4);
  const std::uint16_t dscale = get_u16(bytes.data() + 6);
  // Guarantees that every group digit() reads lies inside the buffer.
  if (bytes.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) return std::nullopt;
  if (sign == 0xC000) return std::string("NaN");
  if (sign == 0xD000) return std::string("Infinity");
  if (sign == 0xF000) return std::string("-Infinity");
  if (sign != 0 && sign != 0x4000) return std::nullopt;
  auto digit = [&](int index) -> int {
    // Groups outside the stored ones count as zero, since the format drops zero groups at either
    // end: 10000 comes as the single group 1 with weight 1.
    if (index < 0 || index >= ndigits) return 0;
    const int d = get_u16(bytes.data() + 8 + 2 * index);
    return d;
  };
  std::string out;
  if (sign == 0x4000) out += '-';
  // Integer part: base-10000 groups 0..weight.
  if (weight < 0) {
    out += '0';
  } else {
    for (int g = 0; g <= weight; ++g) {
      const int d = digit(g);
      if (d > 9999) return std::nullopt;
      // Groups after the first keep their leading zeros: 1 and 5 give "10005".
      out += g == 0 ? fmt::format("{}", d) : fmt::format("{:04}", d);
    }
  }
  if (dscale > 0) {
    std::string fraction;
    // With weight -2 this starts at group -1, which supplies the "0000" in 0.00001234.
    for (int g = weight + 1; static_cast<int>(fraction.size()) < dscale; ++g) {
      const int d = digit(g);
      if (d > 9999) return std::nullopt;
      fraction += fmt::format("{:04}", d);
    }
    out += '.';
    // Groups are four digits wide, so the excess is cut: -12.50 has groups 12 and 5000 with dscale
    // 2, and "5000" becomes "50".
    out += fraction.substr(0, dscale);
  }
  return out;
}

}  // namespace wexo::sql::pg
