#pragma once
// Internal to the codec: the type-erased description of records, enumerations and tagged variants
// that codec.hpp generates from the traits and that the decoder and encoder walk.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wexo::json {

class Decoder;
class Encoder;

// What a record does with a key it does not know.
enum class UnknownKeys : std::uint8_t { refuse, skip };

// What a field takes when it is absent (from the object, or from the end of the array form).
enum class Absent : std::uint8_t {
  refuse,    // "missing field `x`" / "invalid length N, expected struct X with M elements"
  none,      // a std::optional member becomes none
  fallback,  // the field's default value
};

namespace detail {

struct FieldOps {
  std::string_view name;
  const std::string_view* aliases;
  std::size_t alias_count;
  Absent map_absent;
  Absent array_absent;
  bool (*decode)(Decoder&, void* record);
  void (*set_absent)(void* record);
  bool (*omit)(const void* record);  // leave the member out when writing
  void (*encode)(Encoder&, const void* record);
};

struct RecordOps {
  std::string_view name;
  UnknownKeys unknown_keys;
  bool array_form;
  const FieldOps* fields;
  std::size_t count;
  bool (*after_decode)(Decoder&, void* record);  // may be null
};

struct EnumOps {
  const std::string_view* words;
  std::size_t count;
};

struct TaggedOps {
  std::string_view name;
  std::string_view tag;
  const std::string_view* words;
  std::size_t count;
  const RecordOps* const* alternatives;
  void* (*emplace)(void* variant, std::size_t index);
  std::size_t (*index)(const void* variant);
  const void* (*get)(const void* variant);
};

}  // namespace detail
}  // namespace wexo::json
