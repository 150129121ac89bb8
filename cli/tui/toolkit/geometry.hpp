#pragma once
// Positions and sizes on the terminal grid, in cells. Coordinates are 16-bit and every sum
// saturates at 65535, so a rectangle can never wrap around the screen.

#include <algorithm>
#include <cstdint>

namespace wexo::tui::toolkit {

constexpr std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{a} + b, 0xFFFF));
}
constexpr std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr std::uint32_t right() const { return std::uint32_t{x} + width; }    // one past the last column
  constexpr std::uint32_t bottom() const { return std::uint32_t{y} + height; }  // one past the last row
  constexpr bool is_empty() const { return width == 0 || height == 0; }
  constexpr bool contains(std::uint32_t cx, std::uint32_t cy) const {
    return cx >= x && cx < right() && cy >= y && cy < bottom();
  }
  // The part of this rectangle that lies inside `other` (empty, at this origin, when none does).
  constexpr Rect intersection(const Rect& other) const {
    const std::uint32_t left = std::max<std::uint32_t>(x, other.x);
    const std::uint32_t top = std::max<std::uint32_t>(y, other.y);
    const std::uint32_t r = std::min(right(), other.right());
    const std::uint32_t b = std::min(bottom(), other.bottom());
    if (r <= left || b <= top) return {x, y, 0, 0};
    return {static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top), static_cast<std::uint16_t>(r - left),
            static_cast<std::uint16_t>(b - top)};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace wexo::tui::toolkit
