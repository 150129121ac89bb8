#pragma once
// The key a terminal means by one character it sends: a classic terminal sends Ctrl with a letter
// as the control byte 1 to 26 (so Ctrl-Shift-C cannot be told from Ctrl-C), and Alt with a key as
// Esc followed by that key.

#include "cli/tui/toolkit/input.hpp"

namespace wexo::tui::toolkit {

// CR and LF: Enter; HT: Tab; BS and DEL: Backspace; Esc: Esc; another control byte 1 to 26: its
// lower-case letter with Control; anything else: that character.
KeyEvent key_of_character(char32_t ch);

// The key after an Esc prefix: the same key with Alt.
KeyEvent with_alt(KeyEvent key);

}  // namespace wexo::tui::toolkit
