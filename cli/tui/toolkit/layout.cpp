/*
 * Works out sizes along one axis, corrects them until they fit, then lays them end to end as
 * rectangles. Non-empty constraints give one rectangle each, in the same order, some perhaps of
 * size zero. Sums are kept in 32 or 64 bits and narrowed to 16 only when a rectangle is built.
 */
#include "cli/tui/toolkit/layout.hpp"

#include <algorithm>

namespace wexo::tui::toolkit {

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints,
                        std::uint16_t spacing) {
  const std::size_t n = constraints.size();
  if (n == 0) return {};
  const bool vertical = direction == Direction::Vertical;
  const std::uint32_t extent = vertical ? area.height : area.width;
  const std::uint64_t gaps = std::uint64_t{spacing} * (n - 1);
  // Spacing is paid for first: extent 10 with three pieces and spacing 1 leaves 8. Gaps as large
  // as the extent leave 0 instead of wrapping around.
  const std::uint32_t total = gaps >= extent ? 0 : static_cast<std::uint32_t>(extent - gaps);

  std::vector<std::uint32_t> sizes(n);
  std::uint64_t used = 0;
  std::size_t mins = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Constraint& c = constraints[i];
    sizes[i] = c.kind == Constraint::Kind::Percentage
                   ? static_cast<std::uint32_t>(std::uint64_t{total} * std::min<std::uint16_t>(c.value, 100) / 100)
                   : c.value;
    used += sizes[i];
    if (c.kind == Constraint::Kind::Min) ++mins;
  }

  if (used <= total) {
    std::uint32_t leftover = static_cast<std::uint32_t>(total - used);
    if (mins > 0) {
      const std::uint32_t share = leftover / static_cast<std::uint32_t>(mins);
      std::uint32_t rest = leftover % static_cast<std::uint32_t>(mins);
      for (std::size_t i = 0; i < n; ++i) {
        if (constraints[i].kind != Constraint::Kind::Min) continue;
        // With 8 cells left over and three Min pieces, share is 2 and rest is 2, so they grow by
        // 3, 3 and 2.
        sizes[i] += share + (rest > 0 ? 1 : 0);
        if (rest > 0) --rest;
      }
    }
  } else {
    std::uint64_t excess = used - total;
    // The test happens before the decrement, so the unsigned index runs from n - 1 down to 0
    // without wrapping.
    for (std::size_t i = n; i-- > 0 && excess > 0;) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      const std::uint32_t cut = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizes[i], excess));
      sizes[i] -= cut;
      excess -= cut;
    }
    // Excess remains here only once all Min pieces are at 0, so this pass cuts the Length and
    // Percentage pieces.
    for (std::size_t i = n; i-- > 0 && excess > 0;) {
      const std::uint32_t cut = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizes[i], excess));
      sizes[i] -= cut;
      excess -= cut;
    }
  }

  std::vector<Rect> pieces;
  pieces.reserve(n);
  std::uint32_t offset = vertical ? area.y : area.x;
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
    const auto size = static_cast<std::uint16_t>(std::min<std::uint32_t>(sizes[i], 0xFFFF - start));
    pieces.push_back(vertical ? Rect{area.x, start, area.width, size} : Rect{start, area.y, size, area.height});
    offset += sizes[i] + spacing;
  }
  return pieces;
}

}  // namespace wexo::tui::toolkit
