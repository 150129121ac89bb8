#pragma once
// Looking up one member of a JSON value that may or may not be an object, and adding one to an
// object built in key order.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.hpp"
#include "common/text/unicode.hpp"

namespace wexo::json {

// Adds the member `key` to `object`, an object built in ascending order of its keys: one insertion
// at the end, without the search and the null value to assign over of `object[key] = value`. A key
// out of order still lands in its place; a key the object already has keeps its value.
inline Json& append_member(Json& object, std::string_view key, Json value) {
  Json::object_t& members = object.get_ref<Json::object_t&>();
  return members.emplace_hint(members.end(), key, std::move(value))->second;
}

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
