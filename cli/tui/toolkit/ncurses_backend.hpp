#pragma once
// The process's own terminal, driven through ncursesw: standard input and output must both be the
// terminal. The only part of the program that talks to the terminal library.

#include <memory>

#include "cli/tui/toolkit/backend.hpp"

namespace wexo::tui::toolkit {

// `no_color`: never set a colour (bold and reverse video still show).
std::unique_ptr<TerminalDevice> make_ncurses_device(bool no_color);

}  // namespace wexo::tui::toolkit
