#pragma once
// Moving a cursor over a list of the terminal UI.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace wexo::tui {

// The index `offset` places from `current`, saturating at 0 and at the largest value, then limited
// to the last of `size` (> 0) entries.
inline std::size_t moved_index(std::size_t current, std::int64_t offset, std::size_t size) {
  std::uint64_t index = current;
  if (offset < 0) {
    const std::uint64_t back = offset == INT64_MIN ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(-offset);
    index = index > back ? index - back : 0;
  } else {
    const auto forward = static_cast<std::uint64_t>(offset);
    index = index > UINT64_MAX - forward ? UINT64_MAX : index + forward;
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(index, size - 1));
}

}  // namespace wexo::tui
