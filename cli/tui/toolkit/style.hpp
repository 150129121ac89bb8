#pragma once
// How a cell looks: an optional foreground colour, bold and reverse video. Backgrounds are never
// set; the terminal's own background shows everywhere.

#include <cstdint>
#include <optional>

namespace wexo::tui::toolkit {

enum class Color : std::uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White, DarkGray };

struct Style {
  std::optional<Color> fg;  // none: the terminal's default foreground
  bool bold = false;
  bool reversed = false;

  static constexpr Style plain() { return {}; }
  static constexpr Style colored(Color color) { return {color, false, false}; }
  constexpr Style with_bold() const { return {fg, true, reversed}; }
  constexpr Style with_reversed() const { return {fg, bold, true}; }
  // This style with `over` laid on top: its colour replaces ours when it has one, and its bold and
  // reverse add to ours.
  constexpr Style patched(const Style& over) const {
    return {over.fg ? over.fg : fg, bold || over.bold, reversed || over.reversed};
  }
  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace wexo::tui::toolkit
