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

}  // namespace wexo::json
