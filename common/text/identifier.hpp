#pragma once
// The identifier form shared by runtime extension ids, capability names and operation ids.

#include <cstddef>
#include <string_view>

namespace wexo {

inline constexpr std::size_t kMinRuntimeIdentifierBytes = 3;
inline constexpr std::size_t kMaxRuntimeIdentifierBytes = 128;

// An ASCII letter, digit, '-', '.', ':' or '_'.
constexpr bool is_runtime_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

}  // namespace wexo
