#pragma once
// What the toolkit's terminal needs from a screen (`Backend`), and what a terminal session needs on
// top of that from a real terminal (`TerminalDevice`). Every operation that can fail gives one line
// of error text.

#include <optional>
#include <string>
#include <vector>

#include "cli/tui/toolkit/buffer.hpp"
#include "cli/tui/toolkit/input.hpp"
#include "common/result.hpp"

namespace wexo::tui::toolkit {

using Status = Result<void, std::string>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<Size, std::string> size() = 0;
  // Writes changed cells; they show after flush.
  virtual Status draw(const std::vector<CellUpdate>& updates) = 0;
  virtual Status flush() = 0;
  // Blanks the whole screen.
  virtual Status clear() = 0;
  virtual Status show_cursor() = 0;
  virtual Status hide_cursor() = 0;
};

class TerminalDevice : public Backend {
 public:
  // Raw mode: input byte by byte, no echo, no signals from keys.
  virtual Status enable_raw_mode() = 0;
  virtual Status disable_raw_mode() = 0;
  // Sets the screen up over the terminal and learns its size.
  virtual Status open() = 0;
  // Alternate screen, mouse capture on, cursor hidden, flushed.
  virtual Status enter_screen() = 0;
  // Cursor shown, mouse capture off, normal screen, flushed.
  virtual Status leave_screen() = 0;
  // The next pending input, without waiting; none when nothing is pending.
  virtual std::optional<InputEvent> poll_input() = 0;
  // Gives up the screen set up by open; never fails.
  virtual void close() noexcept = 0;
};

}  // namespace wexo::tui::toolkit
