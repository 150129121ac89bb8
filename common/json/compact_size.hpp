#pragma once
// The byte length of a value's compact JSON text (exactly what write_json would produce), counted
// without writing it. Size limits on free-form values ("at most N bytes of compact JSON") use it.
//
//   compact_json_size(value)            // write_json(value).size()
//   compact_json_size(value, 131072)    // the same, or none as soon as the count passes the limit

#include "common/json/value.hpp"

#include <cstddef>
#include <limits>
#include <optional>

namespace wexo::json {

// The length, or none when it is greater than `limit` (counting stops there).
std::optional<std::size_t> compact_json_size(const Json& value,
                                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// The same count, made in the same walk as a check that the text would read back as it was
// written: every string and key well-formed UTF-8, no array or object `max_depth` levels deep (the
// outermost is level 0), no binary or discarded node. `writable` false is that check failing,
// wherever the value stood against the limit; past the limit, the walk goes on checking only.
struct CheckedCompactSize {
  bool writable = true;
  std::optional<std::size_t> size;  // none: not writable, or past the limit
};
CheckedCompactSize checked_compact_json_size(const Json& value, std::size_t limit, std::size_t max_depth);

// How many times longer than the JSON text it was read from (by read_json or the record decoder,
// alone or inside a larger text) a value's compact text can be: white space, escapes the writer
// does not need and repeated keys only take bytes away, an integer keeps its digits, and a number
// the writer spells longer ("1e9" -> "1000000000.0") was read from 2 bytes at least ("-0") and is
// written in 24 at most.
inline constexpr std::size_t kMaxCompactGrowthOfReadText = 8;

// Whether every value read from `text_bytes` bytes of JSON text passes
// checked_compact_json_size(value, limit, max_depth) for sure, so that the walk can be left out:
// the reader takes only UTF-8 strings and keys, nests no deeper than 127 levels and makes no binary
// node, and the compact text is at most kMaxCompactGrowthOfReadText times the text read.
bool read_value_fits(std::size_t text_bytes, std::size_t limit, std::size_t max_depth);

}  // namespace wexo::json
