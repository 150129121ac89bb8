/*
 * Sends each frame as its difference from previous_, which stands for what the screen shows. A
 * changed size or clear() replaces previous_ with a new buffer, in step with the erased screen.
 * Cursor calls pass through to the backend, and cursor_hidden_ changes only when they succeed.
 */
#include "cli/tui/toolkit/terminal.hpp"

namespace wexo::tui::toolkit {

Status Terminal::draw(const std::function<void(Frame&)>& draw_frame) {
  auto size = backend_.size();
  if (!size) return unexpected(std::move(size).error());
  const Rect area{0, 0, size.value().width, size.value().height};
  if (previous_.area() != area) {
    // A new size: the screen's content is unknown, so everything is written.
    if (auto cleared = backend_.clear(); !cleared) return cleared;
    previous_ = Buffer(area);
  }
  Buffer current(area);
  Frame frame(current);
  draw_frame(frame);
  if (auto drawn = backend_.draw(current.diff(previous_)); !drawn) return drawn;
  if (auto flushed = backend_.flush(); !flushed) return flushed;
  // Kept only once the backend accepted everything; after a failure the next draw compares with
  // the older frame again.
  previous_ = std::move(current);
  return {};
}

Status Terminal::clear() {
  if (auto cleared = backend_.clear(); !cleared) return cleared;
  previous_ = Buffer(previous_.area());
  return {};
}

Status Terminal::show_cursor() {
  if (auto shown = backend_.show_cursor(); !shown) return shown;
  cursor_hidden_ = false;
  return {};
}

Status Terminal::hide_cursor() {
  if (auto hidden = backend_.hide_cursor(); !hidden) return hidden;
  cursor_hidden_ = true;
  return {};
}

}  // namespace wexo::tui::toolkit
