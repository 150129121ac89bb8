/*
 * Finds values inside a JSON tree without copying it, reporting a failed step as null instead of
 * throwing. json_at chooses the lookup for each token by the type of the value it has reached. The
 * pointers lead into the caller's tree and are valid only while that tree lives unchanged.
 */
#include "cli/benchmark/json_lookup.hpp"

#include <charconv>
#include <cstddef>

namespace wexo::benchmark {
namespace {

const Json* element(const Json& array, std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // The end check refuses "1x", where from_chars stops after the 1; an index too large for size_t
  // sets the error.
  if (error != std::errc() || end != token.data() + token.size() || index >= array.size()) return nullptr;
  return &array[index];
}

}  // namespace

const Json* json_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

const Json* json_at(const Json& value, std::initializer_list<std::string_view> tokens) {
  const Json* at = &value;
  for (const std::string_view token : tokens) {
    at = at->is_array() ? element(*at, token) : json_member(*at, token);
    if (!at) return nullptr;
  }
  return at;
}

}  // namespace wexo::benchmark
