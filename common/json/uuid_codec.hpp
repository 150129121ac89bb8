#pragma once
// The record codec's reading and writing of a Uuid: read from a JSON string in any form that
// Uuid::parse takes (hyphenated, 32 digits, braces, "urn:uuid:", either case), written as the
// 36-character lowercase hyphenated form. Another JSON type is "invalid type: ..., expected a
// formatted UUID string"; a string that is no UUID fails with Uuid::parse's "UUID parsing failed: ..."
// text.

#include "common/json/decoder.hpp"
#include "common/json/encoder.hpp"
#include "common/uuid.hpp"

namespace wexo::json {

template <class T>
struct JsonCodec;

template <>
struct JsonCodec<Uuid> {
  static bool decode(Decoder& d, Uuid& out);
  static void encode(Encoder& e, const Uuid& value);
};

}  // namespace wexo::json
