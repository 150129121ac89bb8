#pragma once
// File-system paths in records: read from a string ("invalid type: ..., expected path string"
// otherwise), written as their text.

#include <filesystem>
#include <string>

#include "common/json/codec.hpp"

namespace wexo::json {

template <>
struct JsonCodec<std::filesystem::path> {
  static bool decode(Decoder& d, std::filesystem::path& out) {
    std::string text;
    if (!d.read_string(text, "path string")) return false;
    out = std::filesystem::path(std::move(text));
    return true;
  }
  static void encode(Encoder& e, const std::filesystem::path& value) { e.write_string(value.native()); }
};

}  // namespace wexo::json
