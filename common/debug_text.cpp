#include "common/debug_text.hpp"

#include "common/json/messages.hpp"

namespace wexo {

std::string debug_quoted(std::string_view text) {
  // The JSON layer words found strings the same way, behind the word "string ".
  constexpr std::string_view prefix = "string ";
  return json::describe_found_string(text).substr(prefix.size());
}

}  // namespace wexo
