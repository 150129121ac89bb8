#pragma once
// Looking up one member of a JSON value that may or may not be an object.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/text/unicode.hpp"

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

// The member `key` when it is a string with something left after trimming Unicode white space:
// the trimmed text. None otherwise (not an object, no such member, not a string, blank).
inline std::optional<std::string> trimmed_string_member(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace wexo::json
