/*
 * Keeps the first failure met while reading and turns it into the error callers receive. `set`
 * ignores later failures and returns false, so a failing reader can return its result directly.
 * `to_error` moves the message out and joins the path, whose segments were gathered innermost
 * first.
 */
#include "common/json/detail/failure.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wexo::json::detail {

bool Failure::set(JsonErrorKind k, std::string text, std::size_t offset) {
  if (failed) return false;
  failed = true;
  kind = k;
  message = std::move(text);
  at = offset;
  return false;
}

std::string format_path(const std::vector<Segment>& innermost_first) {
  const bool only_unknown = std::all_of(innermost_first.begin(), innermost_first.end(),
                                        [](const Segment& s) { return s.kind == Segment::Kind::unknown; });
  if (only_unknown) return {};
  std::string out;
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
    if (it->kind == Segment::Kind::index) {
      out += fmt::format("[{}]", it->index);
      continue;
    }
    // An index attaches without a dot; a key or `?` gets one unless it comes first.
    if (!out.empty()) out += '.';
    if (it->kind == Segment::Kind::key) {
      out += it->key;
    } else {
      out += '?';
    }
  }
  return out;
}

JsonError Failure::to_error(std::string_view text) && {
  JsonError error;
  error.kind = kind;
  error.message = std::move(message);
  error.path = format_path(segments);
  if (at != kNoPosition && at <= text.size()) {
    // Line from 1; column = bytes read on that line up to the offset.
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error.line = line;
    error.column = at - line_start;
  }
  return error;
}

}  // namespace wexo::json::detail
