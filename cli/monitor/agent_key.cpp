/*
 * Joins two texts around a NUL, so ("ab", "c") and ("a", "bc") give different keys.
 */
#include "cli/monitor/agent_key.hpp"

namespace wexo::cli {

std::string composite_key(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back('\0');
  key.append(second);
  return key;
}

}  // namespace wexo::cli
