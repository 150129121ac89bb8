#pragma once
// What the terminal reports between frames: keys, mouse wheel turns and size changes.

#include <cstdint>

namespace wexo::tui::toolkit {

enum class KeyCode : std::uint8_t {
  Char,
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Delete,
};

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;  // for KeyCode::Char
  bool ctrl = false;
  bool alt = false;
};

struct InputEvent {
  enum class Kind : std::uint8_t { Key, ScrollUp, ScrollDown, Resize };
  Kind kind = Kind::Key;
  KeyEvent key;  // for Kind::Key
};

}  // namespace wexo::tui::toolkit
