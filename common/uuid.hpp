#pragma once
// 128-bit UUIDs (RFC 4122): parsing of the four accepted text forms, the two written forms and
// random version-4 generation.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo {

class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Octets& octets) : octets_(octets) {}

  // Reads, with hexadecimal digits of either case:
  //   32 digits                              8f14e45fceea467fa4b23b7e0a5c9d21
  //   8-4-4-4-12 digits with hyphens         8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21
  //   the hyphenated form in braces          {8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}
  //   the hyphenated form behind the URN     urn:uuid:8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21
  // Anything else fails with "UUID parsing failed: " and the first of these reasons that applies:
  //   "invalid character: found `c` at N"     N counts characters of the whole text from 1
  //   "invalid length: found N"               hex digits only, but not 32 of them (N in bytes)
  //   "invalid group count: expected 5, found N"
  //   "invalid group length in group G: expected E, found N"   groups are numbered from 0
  //   "failed to parse a UUID"                anything else (text that is not UTF-8)
  static Result<Uuid, std::string> parse(std::string_view text);

  // A random version-4 UUID from OpenSSL's generator. Throws std::runtime_error only when the
  // generator itself fails: no id must ever be made from predictable bytes.
  static Uuid new_v4();

  // 16 raw bytes in the order of the text form (SQLite BLOBs, hashes); nothing for another length.
  static std::optional<Uuid> from_slice(ByteView bytes);

  const Octets& bytes() const noexcept { return octets_; }
  ByteView view() const noexcept { return octets_; }
  bool is_nil() const noexcept { return *this == Uuid(); }
  // The version nibble (4 for new_v4).
  int version() const noexcept { return octets_[6] >> 4; }

  // 36 characters, lower case: 8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21
  std::string to_string() const;
  // 32 lower-case digits: 8f14e45fceea467fa4b23b7e0a5c9d21
  std::string to_simple_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Octets octets_{};
};

}  // namespace wexo

template <>
struct std::hash<wexo::Uuid> {
  std::size_t operator()(const wexo::Uuid& id) const noexcept {
    // Random UUIDs are uniform already; fold the two halves.
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    for (int i = 0; i < 8; ++i) hi = hi << 8 | id.bytes()[i];
    for (int i = 8; i < 16; ++i) lo = lo << 8 | id.bytes()[i];
    return static_cast<std::size_t>(hi ^ (lo * 0x9e3779b97f4a7c15ull));
  }
};

// Formats as the hyphenated lower-case form.
template <>
struct fmt::formatter<wexo::Uuid> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const wexo::Uuid& id, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
