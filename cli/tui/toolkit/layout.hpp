#pragma once
// Splits a rectangle into a row or a column of pieces by constraints.
//
// Each piece first gets its base size: a Length its value, a Percentage that share of the space
// (rounded down), a Min its value. Space left over is shared equally among the Min pieces, the first
// of them taking one cell more each while the division leaves a rest; without any Min piece the
// leftover stays unused after the last piece. When the base sizes do not fit, Min pieces give up
// their minimum first (the last Min first), then the pieces from the end shrink, so the first
// pieces keep their size longest.
//
//   auto rows = split(area, Direction::Vertical, {Constraint::length(2), Constraint::min(4)});

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cli/tui/toolkit/geometry.hpp"

namespace wexo::tui::toolkit {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Percentage };
  Kind kind = Kind::Length;
  std::uint16_t value = 0;

  static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
  static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
  static constexpr Constraint percentage(std::uint16_t n) { return {Kind::Percentage, n}; }
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

// `spacing` cells are left between neighbouring pieces.
std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints,
                        std::uint16_t spacing = 0);

}  // namespace wexo::tui::toolkit
