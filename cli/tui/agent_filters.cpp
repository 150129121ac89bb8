/*
 * Finds already lowered search text in a field by folding only the field's side, so a search of
 * "ab" matches "xAB" but "Ab" matches nothing.
 */
#include "cli/tui/agent_filters.hpp"

#include <algorithm>

namespace wexo::tui {

bool ascii_folded_contains(std::string_view field, std::string_view lowered_search) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto equal = [&](char from_field, char from_search) { return fold(from_field) == from_search; };
  // For an empty field and an empty search, std::search returns the end, hence the separate test.
  return std::search(field.begin(), field.end(), lowered_search.begin(), lowered_search.end(), equal) != field.end() ||
         lowered_search.empty();
}

}  // namespace wexo::tui
