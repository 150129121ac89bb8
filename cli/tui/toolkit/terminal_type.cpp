// Apart from the ncurses device: <term.h> defines a macro for every terminal capability.
#include "cli/tui/toolkit/terminal_type.hpp"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncurses.h>
#include <term.h>
#include <unistd.h>

namespace wexo::tui::toolkit {

bool terminal_type_known() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return false;
  // Only looked up: the screen, when it opens, sets up a terminal of its own.
  (void)del_curterm(cur_term);
  return true;
}

}  // namespace wexo::tui::toolkit
