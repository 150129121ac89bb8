#pragma once
// Whether the terminal library has an entry for the terminal type TERM names: without one the
// screen cannot be shown on this terminal.

namespace wexo::tui::toolkit {

bool terminal_type_known();

}  // namespace wexo::tui::toolkit
