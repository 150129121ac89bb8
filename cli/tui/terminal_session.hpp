#pragma once
// The terminal UI's hold on the terminal: raw mode, the alternate screen, mouse capture and a hidden
// cursor from `enter` until the session is dropped, given back to an external program between
// `suspend` and `resume`. Dropping the session restores the terminal on every path out, unwinding
// included, and never reports anything.
//
//   auto session = TerminalSession::enter();
//   if (!session) return session.error();       // "could not enable terminal raw mode: ..."
//   session.value().terminal().draw([&](toolkit::Frame& frame) { ... });

#include <memory>
#include <optional>
#include <string>

#include "cli/tui/toolkit/backend.hpp"
#include "cli/tui/toolkit/terminal.hpp"
#include "common/result.hpp"

namespace wexo::tui {

class TerminalSession {
 public:
  // The process's terminal through ncursesw; colours are off when NO_COLOR is present.
  static Result<TerminalSession, std::string> enter();
  // The same steps over any terminal device.
  static Result<TerminalSession, std::string> enter(std::unique_ptr<toolkit::TerminalDevice> device);

  TerminalSession(TerminalSession&& other) noexcept;
  TerminalSession& operator=(TerminalSession&& other) noexcept;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() { release(); }

  // Gives the terminal back (cursor shown, normal screen, cooked mode) for an external program.
  Result<void, std::string> suspend();
  // Takes it again after `suspend`; the next frame is drawn in full.
  Result<void, std::string> resume();

  toolkit::Terminal& terminal() { return *terminal_; }
  // The next key, wheel turn or resize, without waiting.
  std::optional<toolkit::InputEvent> poll_input() { return device_->poll_input(); }

 private:
  explicit TerminalSession(std::unique_ptr<toolkit::TerminalDevice> device);
  // Best effort, every error dropped: cursor shown, screen left, raw mode off, device closed.
  void release() noexcept;

  std::unique_ptr<toolkit::TerminalDevice> device_;
  std::unique_ptr<toolkit::Terminal> terminal_;
};

}  // namespace wexo::tui
