/*
 * Walks a pointer token by token from the root, unescaping each token before using it as an object
 * key or an array index. The result points into the given value, so it is usable only while that
 * value lives unchanged.
 */
#include "common/json/pointer.hpp"

#include <string>

namespace wexo::json {
namespace {

// The token with "~1" and "~0" resolved; false when a "~" is followed by anything else.
bool unescape(std::string_view token, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out += token[i];
      continue;
    }
    if (i + 1 == token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return false;
    // Escapes are resolved in a single pass, so "~01" becomes "~1" and not "/".
    out += token[i + 1] == '0' ? '~' : '/';
    ++i;
  }
  return true;
}

const Json* element(const Json& array, std::string_view token) {
  // "0" is an index, but "" and "01" are not.
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
  std::size_t index = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return nullptr;
    // With 3 elements, "123" stops at its third digit because 12 is already past the end.
    if (index > array.size()) return nullptr;  // already out of range; also keeps the count small
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index < array.size() ? &array[index] : nullptr;
}

}  // namespace

const Json* find_pointer(const Json& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (pointer.front() != '/') return nullptr;
  const Json* current = &value;
  std::string token;
  std::string_view rest = pointer.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    if (!unescape(rest.substr(0, slash), token)) return nullptr;
    if (current->is_object()) {
      const auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      current = element(*current, token);
      if (current == nullptr) return nullptr;
    } else {
      return nullptr;
    }
    // A trailing slash leaves one more, empty token: "/a/" looks up the member "" inside "a".
    if (slash == std::string_view::npos) return current;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace wexo::json
