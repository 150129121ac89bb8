#pragma once
// Internal: the failure being built while a reader or decoder unwinds.

#include "common/json/error.hpp"
#include "common/text/echoed_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::json::detail {

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

struct Segment {
  enum class Kind : std::uint8_t { key, index, unknown };
  Kind kind = Kind::unknown;
  std::string key;
  std::size_t index = 0;
};

struct Failure {
  bool failed = false;
  JsonErrorKind kind = JsonErrorKind::data;
  std::string message;
  std::size_t at = kNoPosition;   // byte offset in the text that the position is computed from
  std::vector<Segment> segments;  // innermost first, added while unwinding

  // Records the failure unless one was already recorded (the first one wins). Returns false.
  bool set(JsonErrorKind k, std::string text, std::size_t offset);

  // A key from the input is cut as messages cut it (echoed_text), so a path stays short.
  void add_key(std::string_view key) { segments.push_back({Segment::Kind::key, echoed_text(key), 0}); }
  void add_index(std::size_t i) { segments.push_back({Segment::Kind::index, {}, i}); }
  void add_unknown() { segments.push_back({Segment::Kind::unknown, {}, 0}); }

  // The error as callers see it; the position is computed from `text` (empty: no position).
  JsonError to_error(std::string_view text) &&;
};

// "a.b[0].c"; empty when there are no segments or only unknown ones.
std::string format_path(const std::vector<Segment>& innermost_first);

}  // namespace wexo::json::detail
