/*
 * Formats an error for display, adding the position only for a nonzero line and the path only when
 * nonempty.
 */
#include "common/json/error.hpp"

#include <fmt/format.h>

namespace wexo::json {

std::string JsonError::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string JsonError::detail() const {
  if (path.empty()) return text();
  return fmt::format("{}: {}", path, text());
}

}  // namespace wexo::json
