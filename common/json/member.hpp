#pragma once
// Looking up one member of a JSON value that may or may not be an object.

#include <string_view>

#include "common/json/value.hpp"

namespace wexo::json {

// The member `key` of `value`, or null when `value` is not an object or has no such member.
inline const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

inline Json* find_member(Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace wexo::json
