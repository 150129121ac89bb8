#pragma once
// Small routines that the Server's routes and the Agent Gateway apply to texts and JSON values of
// the API records. None of them fails.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/bytes.hpp"
#include "common/json/value.hpp"
#include "server/db/slug_rule.hpp"

namespace wexo::server::api {

using TextSet = std::unordered_set<std::string>;

// The slug candidate of a name (server/db/slug_rule.hpp).
using db::slugify;

// Appends the first `count` characters (code points) of `text`, each control character (U+0000 to
// U+001F, U+007F to U+009F) as one space. A byte that is not part of well-formed UTF-8 counts as one
// character and is written as U+FFFD.
void push_sanitized_chars(std::string_view text, std::size_t count, std::string& out);

// The string elements of an array, trimmed (Unicode white space), empty results left out. Absent
// (nullptr) or not an array: the empty set. Other elements are skipped.
TextSet collect_trimmed_json_string_values(const Json* array);
// The string elements of an array, unchanged (the empty string included).
TextSet collect_json_string_values(const Json* array);

// The `providerKey` member of each candidate's `metadata` object, where it is a string.
template <class Candidates>
TextSet collect_provider_keys(const Candidates& candidates) {
  TextSet out;
  for (const auto& candidate : candidates) {
    const Json& metadata = candidate.metadata;
    if (!metadata.is_object()) continue;
    auto key = metadata.find("providerKey");
    if (key != metadata.end() && key->is_string()) out.insert(key->template get<std::string>());
  }
  return out;
}

// Only the ASCII letters and digits of the text, letters lower-cased ("X-Api_Key" -> "xapikey").
std::string collect_alnum_lowercase(std::string_view text);

// Appends each byte as two lower-case hexadecimal digits.
void push_hex_bytes(ByteView bytes, std::string& out);

// A walk over the tools of an OpenClaw tools catalog: the groups in order, and of each group whose
// member `tools` is an array, its elements in order (other groups contribute nothing).
class CatalogToolWalk {
 public:
  explicit CatalogToolWalk(std::span<const Json> groups) : groups_(groups) {}
  // The next raw tool element, or nullptr at the end.
  const Json* next_element();

 private:
  std::span<const Json> groups_;
  std::size_t group_ = 0;
  std::size_t tool_ = 0;
};

// The next tool entry that `build` (the tool-entry builder: a raw element -> std::optional<Entry>)
// makes, skipping the elements it refuses; none at the end of the walk.
template <class Build>
auto next_catalog_tool(CatalogToolWalk& walk, Build&& build) -> decltype(build(std::declval<const Json&>())) {
  while (const Json* element = walk.next_element()) {
    auto entry = build(*element);
    if (entry) return entry;
  }
  return std::nullopt;
}

}  // namespace wexo::server::api
