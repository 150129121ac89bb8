/*
 * Takes the terminal in fixed steps (raw mode, open, enter the screen, clear) and gives it back
 * when the session is released. Ownership follows device_: a move empties it, and release does
 * nothing without it, so one session at most restores a given terminal. suspend and resume keep
 * both objects and only switch the terminal's modes.
 */
#include "cli/tui/terminal_session.hpp"

#include "cli/tui/toolkit/ncurses_backend.hpp"
#include "common/platform/terminal.hpp"

namespace wexo::tui {
namespace {

Result<void, std::string> failed(std::string_view step, const std::string& error) {
  return unexpected(std::string(step) + error);
}

}  // namespace

// The Terminal works on the heap-held device, whose address stays the same when the session is
// moved. device_ is declared before terminal_, so it is already set when it is dereferenced here.
TerminalSession::TerminalSession(std::unique_ptr<toolkit::TerminalDevice> device)
    : device_(std::move(device)), terminal_(std::make_unique<toolkit::Terminal>(*device_)) {}

TerminalSession::TerminalSession(TerminalSession&& other) noexcept
    : device_(std::move(other.device_)), terminal_(std::move(other.terminal_)) {}

TerminalSession& TerminalSession::operator=(TerminalSession&& other) noexcept {
  if (this != &other) {
    // The terminal held so far must be restored before its pointers are overwritten; the
    // self-assignment check keeps a session from releasing itself.
    release();
    device_ = std::move(other.device_);
    terminal_ = std::move(other.terminal_);
  }
  return *this;
}

Result<TerminalSession, std::string> TerminalSession::enter() {
  return enter(toolkit::make_ncurses_device(raw_env("NO_COLOR").has_value()));
}

Result<TerminalSession, std::string> TerminalSession::enter(std::unique_ptr<toolkit::TerminalDevice> device) {
  if (auto raw = device->enable_raw_mode(); !raw) {
    return unexpected("could not enable terminal raw mode: " + raw.error());
  }
  if (auto opened = device->open(); !opened) {
    // No session exists yet to undo the steps in its destructor, so this path closes the device
    // and leaves raw mode by hand.
    device->close();
    (void)device->disable_raw_mode();
    return unexpected("could not initialize Wexo terminal: " + opened.error());
  }
  TerminalSession session(std::move(device));
  // On failure the session's release undoes what was done: it leaves the screen and raw mode.
  if (auto entered = session.device_->enter_screen(); !entered) {
    return unexpected("could not enter Wexo terminal screen: " + entered.error());
  }
  // enter_screen hid the cursor on the device directly, so the Terminal has to be told.
  session.terminal_->mark_cursor_hidden(true);
  if (auto cleared = session.terminal_->clear(); !cleared) {
    return unexpected("could not clear Wexo terminal: " + cleared.error());
  }
  return session;
}

Result<void, std::string> TerminalSession::suspend() {
  // Stops at the first step that fails and undoes nothing; the destructor still runs release
  // later.
  if (auto shown = terminal_->show_cursor(); !shown) return failed("could not show terminal cursor: ", shown.error());
  if (auto left = device_->leave_screen(); !left) return failed("could not suspend Wexo TUI: ", left.error());
  if (auto cooked = device_->disable_raw_mode(); !cooked) {
    return failed("could not restore terminal mode: ", cooked.error());
  }
  return {};
}

Result<void, std::string> TerminalSession::resume() {
  if (auto raw = device_->enable_raw_mode(); !raw) return failed("could not resume terminal raw mode: ", raw.error());
  if (auto entered = device_->enter_screen(); !entered) return failed("could not resume Wexo TUI: ", entered.error());
  terminal_->mark_cursor_hidden(true);
  if (auto cleared = terminal_->clear(); !cleared) return failed("could not redraw Wexo TUI: ", cleared.error());
  return {};
}

void TerminalSession::release() noexcept {
  // Empty after a move or an earlier release.
  if (!device_) return;
  try {
    if (terminal_->show_cursor()) (void)device_->leave_screen();
    (void)device_->disable_raw_mode();
  } catch (...) {
    // Releasing never reports: the terminal is restored as far as it could be.
  }
  // Stands outside the try block, so an exception above cannot skip it. terminal_ goes before the
  // device it works on.
  device_->close();
  terminal_.reset();
  device_.reset();
}

}  // namespace wexo::tui
