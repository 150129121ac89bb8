/*
 * Maps one character to a key, testing the named control characters first because Backspace, Tab,
 * LF and CR (8, 9, 10, 13) also lie within the Ctrl range 1 to 26.
 */
#include "cli/tui/toolkit/key_bytes.hpp"

namespace wexo::tui::toolkit {
namespace {

KeyEvent code_key(KeyCode code) {
  KeyEvent key;
  key.code = code;
  return key;
}

}  // namespace

KeyEvent key_of_character(char32_t ch) {
  switch (ch) {
    case U'\r':
    case U'\n': return code_key(KeyCode::Enter);
    case U'\t': return code_key(KeyCode::Tab);
    case 8:
    case 127: return code_key(KeyCode::Backspace);
    case 27: return code_key(KeyCode::Esc);
    default: break;
  }
  KeyEvent key;
  if (ch >= 1 && ch <= 26) {
    // Byte 3 becomes U'a' + 2, so Ctrl-C is reported as 'c' with ctrl set.
    key.ch = U'a' + ch - 1;
    key.ctrl = true;
    return key;
  }
  key.ch = ch;
  return key;
}

KeyEvent with_alt(KeyEvent key) {
  key.alt = true;
  return key;
}

}  // namespace wexo::tui::toolkit
